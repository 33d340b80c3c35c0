// The session ID that a device-signed session-open object names.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::ipc {

// The object's "sid" text, which must decode to 16 bytes. "session_json"
// for an object that is not a signable JSON object or has no text "sid";
// "session_sid" for any other "sid" (a JSON null reads as the empty text).
base::Result<std::string> SessionSID(std::string_view object);

}  // namespace quorlet::node::ipc
