// The short code of an error, for the session code's log kinds and for the
// codes of device replies.
#pragma once

#include <string>

#include "base/error.h"

namespace quorlet::node::net {

// The first that the error is or wraps: a session code, a trust code, a
// code of the execution daemon (RemoteError), a cancellation or expired
// deadline ("canceled"); else "internal".
std::string ErrorKind(const base::Error& err);

}  // namespace quorlet::node::net
