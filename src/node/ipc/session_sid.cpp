/*
 * Checks a session-open object and extracts its session ID as text. Signability comes first, then
 * the "sid" member, then the decoded length.
 */
#include "node/ipc/session_sid.h"

#include <optional>

#include "base/zero.h"
#include "noisex/session.h"
#include "noisex/session_open.h"
#include "sig/jcs/raw_members.h"
#include "sig/sig.h"

namespace quorlet::node::ipc {

base::Result<std::string> SessionSID(std::string_view object) {
  {
    // Built only to learn whether the object can be signed; the bytes are wiped unused.
    base::Result<base::Bytes> signing = sig::SigningBytes(noisex::kSessionOpenDomain, object);
    if (!signing) return noisex::Refuse("session_json");
    base::SecureZero(*signing);
  }
  std::optional<sig::jcs::RawMembers> members = sig::jcs::SplitObject(object);
  if (!members) return noisex::Refuse("session_json");
  const std::string_view* raw = members->Find("sid");
  if (raw == nullptr) return noisex::Refuse("session_json");
  std::string sid;
  // A null leaves sid empty, so it fails the length check below with "session_sid" instead of
  // "session_json".
  if (*raw != "null") {
    std::optional<std::string> text = sig::jcs::DecodeString(*raw);
    if (!text) return noisex::Refuse("session_json");
    sid = std::move(*text);
  }
  base::Result<base::Bytes> id = sig::Decode(sid);
  if (!id || id->size() != noisex::kSessionIDSize) {
    base::SecureZero(sid);
    return noisex::Refuse("session_sid");
  }
  // Returns the encoded text, not the decoded bytes.
  return sid;
}

}  // namespace quorlet::node::ipc
