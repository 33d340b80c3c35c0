/*
 * Shows the node's journal by turning the command's flags into journalctl arguments and running
 * it, either streamed for -f or collected and written once it has succeeded.
 */
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/local/local_commands.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::cmd {

namespace {

std::vector<std::string> JournalArgs(const cliref::Parsed& parsed) {
  std::vector<std::string> args = {"--no-pager"};
  if (parsed.Has(kFlagFollow)) args.push_back("-f");
  const bool net = parsed.Has(kFlagNet);
  const bool exec = parsed.Has(kFlagExec);
  // Each unit is added when its own flag is set or the other's is not. With neither flag both
  // conditions hold and both units are listed; with --net alone only the first does.
  if (net || !exec) args.insert(args.end(), {"-u", std::string(node::platform::kNetUnit)});
  if (exec || !net) args.insert(args.end(), {"-u", std::string(node::platform::kExecUnit)});
  return args;
}

}  // namespace

HandlerResult RunLogs(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env) {
  auto parsed = cliref::Parse(args, kLogs);
  if (!parsed || (parsed->Has(kFlagNet) && parsed->Has(kFlagExec))) {
    return {kExitUsage, env.Errorf("cli.error.usage_logs", "quorlet")};
  }
  const std::vector<std::string> journal_args = JournalArgs(*parsed);

  // Followed lines reach the output as journalctl writes them.
  if (parsed->Has(kFlagFollow)) {
    if (!env.runner->Stream(ctx, *env.out, "journalctl", journal_args)) {
      return {kExitFailure, env.Errorf("cli.error.journal")};
    }
    return {};
  }
  // Output is held until the status is known, so a failed run prints none of it.
  node::platform::RunResult run = env.runner->Run(ctx, "journalctl", journal_args);
  if (!run.status) return {kExitFailure, env.Errorf("cli.error.journal")};
  if (!env.out->Write(run.output)) return {kExitFailure, WriteOutputError(env.catalog)};
  return {};
}

}  // namespace quorlet::cmd
