/*
 * Converts a checkpoint to compact JSON text and back. Writing cannot fail on odd bytes, while
 * parsing gives the same error for each refusal, so a caller learns that the text is unusable but
 * not why.
 */
#include "node/audit/checkpoint.h"

#include <nlohmann/json.hpp>

#include "sig/jcs/jcs.h"
#include "trust/code.h"

namespace quorlet::node::audit {

std::string MarshalCheckpoint(const Checkpoint& c) {
  nlohmann::ordered_json j;
  j["v"] = 1;
  j["seq"] = c.seq;
  // An empty log gives {"v":1,"seq":-1,"hash":null}.
  j["hash"] = c.hash ? nlohmann::ordered_json(*c.hash) : nlohmann::ordered_json(nullptr);
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<Checkpoint> ParseCheckpoint(std::string_view text) {
  const auto invalid = base::Fail(trust::kTrustState.Err());
  // Refuses duplicates, fractions and numbers beyond 2^53 - 1 first.
  if (!sig::jcs::SigningObject(text)) return invalid;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return invalid;
  }
  if (!j.is_object() || j.size() != 3 || !j.contains("v") || !j.contains("seq") ||
      !j.contains("hash")) {
    return invalid;
  }
  const auto& v = j["v"];
  const auto& seq = j["seq"];
  const auto& hash = j["hash"];
  // The checks run left to right, so get meets integers alone; on a string it would throw, and out
  // here nothing catches that.
  if (!v.is_number_integer() || v.get<int64_t>() != 1 || !seq.is_number_integer() ||
      seq.get<int64_t>() < -1 || !(hash.is_string() || hash.is_null())) {
    return invalid;
  }
  Checkpoint c;
  c.seq = seq.get<int64_t>();
  if (hash.is_string()) c.hash = hash.get<std::string>();
  return c;
}

}  // namespace quorlet::node::audit
