// One audit record: its line form, its hash and its strict decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "crypto/hash.h"
#include "node/audit/event.h"
#include "sig/jcs/raw_members.h"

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
// form of the line without its "hash" member. "trust_state" unless the line
// is an object in the signing-object form (integers only, no repeated
// name), its "hash", when present, a string. With `members`, the same pass
// gives the line's top-level members as they are written. One LineHash
// serves line after line: setting SHA-256 up costs nearly as much as
// hashing a line.
class LineHash {
 public:
  base::Result<std::string> Of(std::string_view line,
                               std::vector<sig::jcs::RawMember>* members = nullptr);

 private:
  crypto::Sha256Hasher sha_;
};

// One line's hash.
base::Result<std::string> HashLine(std::string_view line);

// Computes the record's hash, stores it in the record and gives its line.
base::Result<std::string> SealRecord(Record& record);

// A record line's members, each of its type, all decoded but "detail",
// which stays the raw text of its object (a view of the line). Members
// other than the ten are refused, missing ones stay empty.
struct RecordMembers {
  Record record;  // its detail left empty
  std::string_view detail;
  bool complete = false;  // all ten members are there
};
// Decodes into `out`, whose buffers it reuses.
base::Status DecodeRecordMembers(const std::vector<sig::jcs::RawMember>& members,
                                 RecordMembers& out);

// The record of a line, its members read as DecodeRecordMembers reads
// them and its detail decoded too.
base::Result<Record> DecodeRecordLine(std::string_view line);

}  // namespace quorlet::node::audit
