// The dispatcher of the account commands (auth, servers, server), which
// take their language from the environment alone.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/auth/account_deps.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/console/central_client.h"
#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

struct UserDispatch {
  int code = kExitOK;
  bool handled = false;
  std::optional<base::Error> err;
};

// What the account commands run with besides their arguments.
struct UserCommandEnv {
  Writer* out = nullptr;
  Writer* err_out = nullptr;
  Endpoints endpoints;
  // The server commands' seams over the console client and the catalogue;
  // the host's own (NewNodeAuthDeps) when unset.
  std::function<NodeDeps(const console::NodeEnrollClient&, const i18n::Catalog&)> node_deps;
  // The PC commands' seams over the console client and the catalogue; when
  // unset the host's own (NewAccountDeps) over the default token store.
  std::function<AccountDeps(const console::CentralClient&, const i18n::Catalog&)> account_deps;
  // A test host the server commands run on instead (PlaceOnHost); null for
  // the system's own.
  const CliEnv* host = nullptr;
};

// Runs the account command named by the first argument with the catalogue
// of `language`; not handled when the first word is no account command.
UserDispatch DispatchUserCommands(const base::Context& ctx, const std::vector<std::string>& args,
                                  std::string_view language, const UserCommandEnv& env);

}  // namespace quorlet::cmd
