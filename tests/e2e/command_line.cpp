#include "tests/e2e/command_line.h"

#include "base/context.h"
#include "node/platform/runner.h"

namespace quorlet::e2e {

CommandRun RunCommand(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& input,
                      std::chrono::seconds limit) {
  // env -i VAR=... sh -c 'printf %s "$0" | exec "$@"' INPUT EXECUTABLE ARGS...
  std::vector<std::string> argv = {"-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {"/bin/sh", "-c", "printf %s \"$0\" | exec \"$@\"", input, executable});
  argv.insert(argv.end(), args.begin(), args.end());
  auto [ctx, cancel] = base::WithTimeout(base::Context(), limit);
  node::platform::RunResult run = node::platform::ExecRunner().Run(ctx, "/usr/bin/env", argv);
  const bool ended = !ctx.Done();
  cancel();
  CommandRun result{.code = 0, .output = std::move(run.output)};
  if (!run.status) result.code = ended ? node::platform::ExitCode(run.status.error()).value_or(-1) : -1;
  return result;
}

}  // namespace quorlet::e2e
