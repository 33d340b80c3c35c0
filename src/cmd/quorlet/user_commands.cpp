/*
 * Runs the `auth`, `servers` and `server` commands: the first argument picks a table row, whose
 * handler gets the remaining arguments, the account dependencies and a factory for the node
 * dependencies. Either set comes from a hook in the environment if one is given, and is otherwise
 * built over the console client. The handler's error is localized with the catalogue loaded for
 * the run.
 */
#include "cmd/quorlet/user_commands.h"

#include <memory>

#include "cmd/quorlet/auth/auth_command.h"
#include "cmd/quorlet/auth/token_path.h"
#include "cmd/quorlet/errors.h"
#include "cmd/quorlet/handler_result.h"
#include "cmd/quorlet/servers/servers_command.h"

namespace quorlet::cmd {

namespace {

using UserCommandHandler = HandlerResult (*)(const base::Context& ctx,
                                             const std::vector<std::string>& args,
                                             const AccountDeps& deps,
                                             const NodeDepsFactory& node_deps);

HandlerResult Servers(const base::Context& ctx, const std::vector<std::string>& args,
                      const AccountDeps& deps, const NodeDepsFactory&) {
  return RunServers(ctx, args, deps);
}

HandlerResult Server(const base::Context& ctx, const std::vector<std::string>& args,
                     const AccountDeps& deps, const NodeDepsFactory&) {
  return RunServer(ctx, args, deps);
}

struct UserCommand {
  std::string_view word;
  UserCommandHandler handler;
};

constexpr UserCommand kUserCommandHandlers[] = {
    {"auth", RunAuth},
    {"servers", Servers},
    {"server", Server},
};

}  // namespace

UserDispatch DispatchUserCommands(const base::Context& ctx, const std::vector<std::string>& args,
                                  std::string_view language, const UserCommandEnv& env) {
  // An unhandled result still carries kExitOK, so the caller must look at `handled` before `code`.
  if (args.empty()) return {};
  for (const UserCommand& entry : kUserCommandHandlers) {
    if (entry.word != args.front()) continue;
    auto catalog = i18n::Load(language);
    if (!catalog) return {kExitFailure, true, catalog.error()};
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const console::CentralClient client = console::NewCentralClient(env.endpoints.console_url);
    // Declared outside the branch because `account` is built from it, and the store has to last
    // until the handler returns.
    std::unique_ptr<TokenStore> store;
    AccountDeps account;
    if (env.account_deps) {
      account = env.account_deps(client, *catalog);
    } else {
      store = NewDefaultTokenStore();
      account = NewAccountDeps(client, *store, *catalog, *env.out, *env.err_out);
    }
    // Captures by reference and runs only if the handler calls it, so it must not be kept past
    // this call. `env.host` counts only without `env.node_deps`.
    const NodeDepsFactory node_deps = [&]() {
      if (env.node_deps) return env.node_deps(client, *catalog);
      NodeDeps deps =
          NewNodeAuthDeps(client, *catalog, *env.out, *env.err_out, env.endpoints.console_url);
      if (env.host != nullptr) PlaceOnHost(deps, *env.host);
      return deps;
    };
    HandlerResult result = entry.handler(ctx, rest, account, node_deps);
    if (result.err) result.err = LocalizeError(*catalog, *result.err);
    return {result.code, true, result.err};
  }
  return {};
}

}  // namespace quorlet::cmd
