/*
 * Decodes a session ID's text to test its form, and wipes the decoded bytes before their length
 * decides between refusal and success.
 */
#include "node/exec/session_id.h"

#include "base/zero.h"
#include "noisex/session.h"
#include "sig/sig.h"

namespace quorlet::node::exec {

base::Status CheckSessionID(const secret::Secret& sid) {
  auto decoded = sig::Decode(sid.Reveal());
  if (!decoded) return noisex::Refuse("session_sid");
  const bool ok = decoded->size() == noisex::kSessionIDSize;
  base::SecureZero(*decoded);
  if (!ok) return noisex::Refuse("session_sid");
  return base::Ok();
}

}  // namespace quorlet::node::exec
