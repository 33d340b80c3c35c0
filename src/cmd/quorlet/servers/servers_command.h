// `servers list` and `server info`: what the console knows of the nodes of
// the user's first workspace, as a table, detail lines or JSON.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/auth/account_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// The words after `servers`; `servers` alone and `servers --json` are
// `servers list`.
HandlerResult RunServers(const base::Context& ctx, const std::vector<std::string>& args,
                         const AccountDeps& deps);

// The words after `server`.
HandlerResult RunServer(const base::Context& ctx, const std::vector<std::string>& args,
                        const AccountDeps& deps);

}  // namespace quorlet::cmd
