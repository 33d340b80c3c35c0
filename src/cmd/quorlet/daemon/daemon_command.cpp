/*
 * Checks the arguments and the caller's rights, then runs the chosen daemon under a context that a
 * signal cancels, and turns its final status into the exit code.
 */
#include "cmd/quorlet/daemon/daemon_command.h"

#include "base/log.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/daemon/exec_daemon.h"
#include "cmd/quorlet/daemon/net_daemon.h"
#include "cmd/quorlet/daemon/signals.h"

namespace quorlet::cmd {

HandlerResult RunDaemon(const base::Context& ctx, const std::vector<std::string>& args,
                        CliEnv& env) {
  auto match = Subcommand("daemon", args);
  if (!match || !cliref::Parse(match->rest, *match->command)) {
    return {kExitUsage, env.Errorf("cli.daemon.usage", "quorlet")};
  }
  const bool exec = IsCommand(*match->command, kDaemonExec);
  // Before any of the daemon's files is touched.
  if (exec && env.euid() != 0) {
    return {kExitUsage, env.Errorf("cli.nodeauth.root_required", "sudo quorlet daemon exec")};
  }

  // Started before the daemon, so a signal that comes during start-up already cancels the context
  // the daemon gets.
  auto watch = SignalWatch::Start(ctx);
  if (!watch) return {kExitFailure, watch.error()};
  std::optional<ServiceUser> account;
  if (env.service_account) account = ServiceUser{env.service_account->uid, env.service_account->gid};
  const base::Logger logger = base::Logger::Stderr(base::Level::kInfo, env.journal);
  base::Status run =
      exec ? RunExecDaemon((*watch)->Context(), env.daemon_paths, logger, account)
           : RunNetDaemon((*watch)->Context(), env.daemon_paths, env.endpoints, logger);
  // The daemon ran under the watch's context, so the watch may end only after the daemon has
  // returned.
  watch->reset();
  return ExitCodeOf(run);
}

}  // namespace quorlet::cmd
