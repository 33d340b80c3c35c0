// The code an error reply carries, from the code families that cross the
// exec socket.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorlet::node::ipc {

// The first code the error is or wraps, taken from the first family that
// has one: trust codes, metrics codes, session codes, terminal codes.
// Empty when the error carries none of them.
std::string_view FindReplyCode(const base::Error& err);

// FindReplyCode's code; "trust_state" for an error without one.
std::string ErrorCode(const base::Error& err);

}  // namespace quorlet::node::ipc
