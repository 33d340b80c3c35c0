// The form test of a session ID's text.
#pragma once

#include "base/result.h"
#include "secret/secret.h"

namespace quorlet::node::exec {

// "session_sid" unless the text is strict unpadded base64url of 16 bytes.
base::Status CheckSessionID(const secret::Secret& sid);

}  // namespace quorlet::node::exec
