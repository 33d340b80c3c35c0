// How device approval reports a failed console call.
#pragma once

#include "base/error.h"
#include "cmd/quorlet/device/device_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// The first that err is or wraps: a cancelled context (130, err returned);
// the console unreachable (4), the request not found (1) or expired (1),
// the node's authentication rejected (3), the entry rejected with a trust
// code (5), each printed as its message; anything else is returned (1).
HandlerResult DeviceClientError(const DeviceDeps& deps, const base::Error& err);

}  // namespace quorlet::cmd
