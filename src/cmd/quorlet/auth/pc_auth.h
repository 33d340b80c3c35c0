// The PC login through the browser, the logged-in user's status and the
// logout, with the console client and the login-token store.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/auth/account_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// `auth login --user`: asks the console for a login request, opens its
// link, polls until it is decided and stores the token.
HandlerResult RunPCLogin(const base::Context& ctx, const AccountDeps& deps);

// `auth status --user`.
HandlerResult RunAuthStatus(const base::Context& ctx, const AccountDeps& deps);

// `auth logout --user`: the console is told, its answer disregarded; a
// token that cannot be deleted here is reported (exit 1), since the user
// would otherwise believe the computer no longer holds it.
HandlerResult RunAuthLogout(const base::Context& ctx, const AccountDeps& deps);

}  // namespace quorlet::cmd
