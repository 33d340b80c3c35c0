// `auth`: one set of words for two kinds of machine. With --user the PC
// login, status and logout; without it the server's enrolment,
// registration status and deregistration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/auth/account_deps.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// The server commands' seams, made only when a server form runs.
using NodeDepsFactory = std::function<NodeDeps()>;

// The words after `auth`.
HandlerResult RunAuth(const base::Context& ctx, const std::vector<std::string>& args,
                      const AccountDeps& deps, const NodeDepsFactory& node_deps);

// The words after `auth login`: the PC login only when they parse and hold
// --user; otherwise enrolment, which reports bad flags itself.
HandlerResult RunAuthLogin(const base::Context& ctx, const std::vector<std::string>& args,
                           const AccountDeps& deps, const NodeDepsFactory& node_deps);

}  // namespace quorlet::cmd
