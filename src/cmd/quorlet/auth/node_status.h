// `auth status` on a server: the registration its state file records.
#pragma once

#include "base/context.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// Open to every user. Not registered: the message and exit 1, no error.
HandlerResult RunNodeStatus(const base::Context& ctx, const NodeDeps& deps);

}  // namespace quorlet::cmd
