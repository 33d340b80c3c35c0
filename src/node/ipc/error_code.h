// The code an error reply carries.
#pragma once

#include <string>

#include "base/error.h"

namespace quorlet::node::ipc {

// The first trust code the error is or wraps, else the first session code,
// else the first terminal code; anything else is "trust_state".
std::string ErrorCode(const base::Error& err);

}  // namespace quorlet::node::ipc
