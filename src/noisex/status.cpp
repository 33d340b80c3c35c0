#include "noisex/status.h"

#include "base/zero.h"
#include "noisex/raw_object.h"
#include "noisex/session.h"
#include "noisex/session_open.h"
#include "sig/jcs/jcs.h"
#include "sig/sig.h"

namespace quorlet::noisex {

base::Status ValidateStatus(std::string_view payload) {
  auto canonical = sig::jcs::SigningObject(payload);
  if (!canonical) return Refuse("session_json");
  base::SecureZero(*canonical);
  std::optional<RawObject> members = ReadRawObject(payload);
  if (!members) return Refuse("session_json");

  auto member = [&](std::string_view name) -> std::string_view {
    auto it = members->find(name);
    return it == members->end() ? std::string_view() : it->second;
  };
  for (std::string_view name : {"node_time", "trust_head", "version", "latest_version"}) {
    if (!IsRawString(member(name))) return Refuse("session_json");
  }
  for (std::string_view name : {"restricted", "forked"}) {
    if (!IsRawBool(member(name))) return Refuse("session_json");
  }
  std::optional<int64_t> seq = ReadInt64(member("trust_seq"));
  if (!seq || *seq < 0) return Refuse("session_json");

  std::optional<std::string> node_time = ReadText(member("node_time"));
  if (!node_time) return Refuse("session_json");
  Q_TRY(ParseTime(*node_time));
  std::optional<std::string> head_text = ReadText(member("trust_head"));
  if (!head_text) return Refuse("session_json");
  auto head = sig::Decode(*head_text);
  if (!head) return Refuse("noise_encoding");
  if (head->size() != 32) return Refuse("noise_key");
  return {};
}

}  // namespace quorlet::noisex
