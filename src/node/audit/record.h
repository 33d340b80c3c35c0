// One audit record: its line form, its hash and its strict decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "node/audit/event.h"

namespace quorlet::node::audit {

struct Record {
  int64_t seq = 0;
  std::string ts;
  std::optional<std::string> prev;
  std::optional<std::string> dev;
  std::optional<std::string> sid;  // base64url SHA-256 of the session ID's text
  std::string action;
  std::optional<std::string> target;
  std::string result;
  nlohmann::json detail = nlohmann::json::object();
  std::string hash;

  friend bool operator==(const Record&, const Record&) = default;
};

// The record of an event, without its hash.
Record NewRecord(const Event& event, int64_t seq, std::string ts,
                 std::optional<std::string> prev);

// The record as compact JSON, members in their fixed order, without "\n".
std::string MarshalRecord(const Record& record);

// The hash of a record line: unpadded base64url SHA-256 of the canonical
// form of the line without its "hash" member. "trust_state" when the line
// has no canonical form or is no object.
base::Result<std::string> HashLine(std::string_view line);

// Computes the record's hash, stores it in the record and gives its line.
base::Result<std::string> SealRecord(Record& record);

// Decodes a parsed record line: members other than the ten are refused and
// each present member must have its type; missing members stay empty.
base::Result<Record> DecodeRecord(const nlohmann::json& object);
// The same of a record line: "trust_state" unless it parses as JSON.
base::Result<Record> DecodeRecordLine(std::string_view line);

}  // namespace quorlet::node::audit
