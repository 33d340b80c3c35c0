#include "cmd/quorlet/user_commands.h"

#include "base/format.h"
#include "cliref/command.h"
#include "cmd/quorlet/auth/node_login.h"
#include "cmd/quorlet/auth/node_logout.h"
#include "cmd/quorlet/auth/node_status.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/errors.h"
#include "cmd/quorlet/handler_result.h"
#include "cmd/quorlet/unavailable.h"

namespace quorlet::cmd {

namespace {

using UserCommandHandler = HandlerResult (*)(const base::Context& ctx,
                                             const std::vector<std::string>& args,
                                             const UserCommandEnv& env,
                                             const console::CentralClient& client,
                                             const i18n::Catalog& catalog);

NodeDeps ServerDeps(const UserCommandEnv& env, const console::CentralClient& client,
                    const i18n::Catalog& catalog) {
  if (env.node_deps) return env.node_deps(client, catalog);
  NodeDeps deps =
      NewNodeAuthDeps(client, catalog, *env.out, *env.err_out, env.endpoints.console_url);
  if (env.host != nullptr) PlaceOnHost(deps, *env.host);
  return deps;
}

// The server flows of `auth`; the PC flows (--user) are not part of this
// build.
HandlerResult RunAuth(const base::Context& ctx, const std::vector<std::string>& args,
                      const UserCommandEnv& env, const console::CentralClient& client,
                      const i18n::Catalog& catalog) {
  if (args.empty()) {
    return {kExitFailure, base::Error("auth subcommand required: login, status, logout")};
  }
  auto sub = Subcommand("auth", args);
  if (!sub) return {kExitFailure, base::Errorf("unknown auth subcommand: %s", args.front())};
  const Command& command = *sub->command;
  auto parsed = cliref::Parse(sub->rest, command);
  if (IsCommand(command, kAuthLogin)) {
    // Bad flags are the enrolment's to report.
    if (parsed && parsed->Has(kFlagUser)) return {kExitFailure, NotAvailable("auth login --user")};
    return RunNodeLogin(ctx, ServerDeps(env, client, catalog), sub->rest);
  }
  if (!parsed) return PrintUsage(*env.err_out, catalog, parsed.error(), command);
  if (parsed->Has(kFlagUser)) {
    return {kExitFailure, NotAvailable(command.Name() + " --user")};
  }
  if (IsCommand(command, kAuthStatus)) return RunNodeStatus(ctx, ServerDeps(env, client, catalog));
  return RunNodeLogout(ctx, ServerDeps(env, client, catalog));
}

struct UserCommand {
  std::string_view word;
  UserCommandHandler handler;  // null: not part of this build
};

constexpr UserCommand kUserCommandHandlers[] = {
    {"auth", RunAuth},
    {"servers", nullptr},
    {"server", nullptr},
};

}  // namespace

UserDispatch DispatchUserCommands(const base::Context& ctx, const std::vector<std::string>& args,
                                  std::string_view language, const UserCommandEnv& env) {
  if (args.empty()) return {};
  for (const UserCommand& entry : kUserCommandHandlers) {
    if (entry.word != args.front()) continue;
    auto catalog = i18n::Load(language);
    if (!catalog) return {kExitFailure, true, catalog.error()};
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const console::CentralClient client = console::NewCentralClient(env.endpoints.console_url);
    HandlerResult result = entry.handler != nullptr
                               ? entry.handler(ctx, rest, env, client, *catalog)
                               : HandlerResult{kExitFailure, NotAvailable(entry.word)};
    if (result.err) result.err = LocalizeError(*catalog, *result.err);
    return {result.code, true, result.err};
  }
  return {};
}

}  // namespace quorlet::cmd
