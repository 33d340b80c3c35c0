/*
 * Dispatches the words after `auth` to the PC or the server form of login, status and logout.
 * RunAuth finds the subcommand, hands login's words on unparsed, and parses the others itself
 * before choosing a form by --user. The node_deps factory is called only on the branches that run
 * a server form.
 */
#include "cmd/quorlet/auth/auth_command.h"

#include "base/format.h"
#include "cmd/quorlet/auth/node_login.h"
#include "cmd/quorlet/auth/node_logout.h"
#include "cmd/quorlet/auth/node_status.h"
#include "cmd/quorlet/auth/pc_auth.h"
#include "cmd/quorlet/commands.h"

namespace quorlet::cmd {

HandlerResult RunAuthLogin(const base::Context& ctx, const std::vector<std::string>& args,
                           const AccountDeps& deps, const NodeDepsFactory& node_deps) {
  // Has is reached only after a successful parse; on failure the untouched words go on to
  // enrolment.
  if (auto parsed = cliref::Parse(args, kAuthLogin); parsed && parsed->Has(kFlagUser)) {
    return RunPCLogin(ctx, deps);
  }
  return RunNodeLogin(ctx, node_deps(), args);
}

HandlerResult RunAuth(const base::Context& ctx, const std::vector<std::string>& args,
                      const AccountDeps& deps, const NodeDepsFactory& node_deps) {
  if (args.empty()) {
    return {kExitFailure, base::Error("auth subcommand required: login, status, logout")};
  }
  auto sub = Subcommand("auth", args);
  if (!sub) return {kExitFailure, base::Errorf("unknown auth subcommand: %s", args.front())};
  const Command& command = *sub->command;
  // Login leaves before the shared parse below, so its usage errors are not printed here.
  if (IsCommand(command, kAuthLogin)) return RunAuthLogin(ctx, sub->rest, deps, node_deps);
  auto parsed = cliref::Parse(sub->rest, command);
  if (!parsed) return PrintUsage(*deps.err_out, *deps.catalog, parsed.error(), command);
  const bool user = parsed->Has(kFlagUser);
  if (IsCommand(command, kAuthStatus)) {
    if (user) return RunAuthStatus(ctx, deps);
    // Without --user the server is asked first. A failure code that carries an error is a real
    // failure and is returned as it is; only the code without an error leads on to the PC status.
    HandlerResult server = RunNodeStatus(ctx, node_deps());
    // Not registered: this is no server, so the PC status follows.
    if (server.code == kExitFailure && !server.err) return RunAuthStatus(ctx, deps);
    return server;
  }
  // Whatever is neither login nor status ends up here as logout, so a further subcommand needs its
  // own branch above.
  if (user) return RunAuthLogout(ctx, deps);
  return RunNodeLogout(ctx, node_deps());
}

}  // namespace quorlet::cmd
