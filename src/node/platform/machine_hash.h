// The machine hash that names a host to the console: it is derived from
// the machine ID, which it does not reveal.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::platform {

// Unpadded base64url of SHA-256 over "quorlet-machine-v1|" and the ID
// without white space at either end; "%w: machine ID is empty" with
// kErrMachineIDNotFound for a blank ID.
base::Result<std::string> CalculateMachineHash(std::string_view machine_id);

}  // namespace quorlet::node::platform
