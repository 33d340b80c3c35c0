/*
 * Checks the JSON text of a node's status without building a HandshakePayload. It first settles
 * that the text is a well-formed object, then that each member has the right form, and only then
 * decodes the time and the trust head. The first failure decides the code, so the order of the
 * steps is part of the behaviour. Members it doesn't know are let through.
 */
#include "noisex/status.h"

#include "base/zero.h"
#include "noisex/session.h"
#include "noisex/session_open.h"
#include "sig/jcs/jcs.h"
#include "sig/jcs/raw_members.h"
#include "sig/sig.h"

namespace quorlet::noisex {

base::Status ValidateStatus(std::string_view payload) {
  auto canonical = sig::jcs::SigningObject(payload);
  if (!canonical) return Refuse("session_json");
  // Only the success of the canonical form matters here, so the copy is wiped at once.
  base::SecureZero(*canonical);
  std::optional<sig::jcs::RawMembers> members = sig::jcs::SplitObject(payload);
  if (!members) return Refuse("session_json");

  // An absent member reads as empty text, which is no valid raw value, so a missing latest_version
  // gets the same "session_json" as one of the wrong type.
  auto member = [&](std::string_view name) -> std::string_view {
    const std::string_view* raw = members->Find(name);
    return raw == nullptr ? std::string_view() : *raw;
  };
  for (std::string_view name : {"node_time", "trust_head", "version", "latest_version"}) {
    if (!sig::jcs::IsRawString(member(name))) return Refuse("session_json");
  }
  for (std::string_view name : {"restricted", "forked"}) {
    if (!sig::jcs::IsRawBool(member(name))) return Refuse("session_json");
  }
  std::optional<int64_t> seq = sig::jcs::DecodeInteger(member("trust_seq"));
  if (!seq || *seq < 0) return Refuse("session_json");

  std::optional<std::string> node_time = sig::jcs::DecodeString(member("node_time"));
  if (!node_time) return Refuse("session_json");
  Q_TRY(ParseTime(*node_time));
  std::optional<std::string> head_text = sig::jcs::DecodeString(member("trust_head"));
  if (!head_text) return Refuse("session_json");
  auto head = sig::Decode(*head_text);
  if (!head) return Refuse("noise_encoding");
  // Text that decodes to the wrong length is a key error, not an encoding error: 31 bytes give
  // "noise_key".
  if (head->size() != 32) return Refuse("noise_key");
  return {};
}

}  // namespace quorlet::noisex
