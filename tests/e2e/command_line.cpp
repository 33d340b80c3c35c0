/*
 * Runs one command through env and a shell, so that it starts with only the given environment and
 * reads its input from a pipe, then turns the outcome into an exit code and output. With tracing
 * on, the command line, input, output and exit code are traced too.
 */
#include "tests/e2e/command_line.h"

#include <sstream>

#include "base/context.h"
#include "node/platform/runner.h"
#include "tests/e2e/trace.h"

namespace quorlet::e2e {

CommandRun RunCommand(const std::string& executable, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::string& input,
                      std::chrono::seconds limit) {
  // env -i VAR=... sh -c 'printf %s "$0" | exec "$@"' INPUT EXECUTABLE ARGS...
  std::vector<std::string> argv = {"-i"};
  argv.insert(argv.end(), env.begin(), env.end());
  // The shell gets the input as $0 and the command as "$@", so neither is parsed as script text.
  // The pipeline's status is that of its last part, the command.
  argv.insert(argv.end(), {"/bin/sh", "-c", "printf %s \"$0\" | exec \"$@\"", input, executable});
  argv.insert(argv.end(), args.begin(), args.end());
  if (TraceOn()) {
    std::string line = "$ quorlet";
    for (const std::string& arg : args) line += " " + arg;
    if (!input.empty()) {
      line += "   (answering \"";
      for (char c : input) line += c == '\n' ? std::string("\\n") : std::string(1, c);
      line += "\")";
    }
    Trace("user", "cli", line);
  }
  auto [ctx, cancel] = base::WithTimeout(base::Context(), limit);
  node::platform::RunResult run = node::platform::ExecRunner().Run(ctx, "/usr/bin/env", argv);
  // Read before cancel(), which ends the context too and would make a finished run look timed out.
  const bool ended = !ctx.Done();
  cancel();
  CommandRun result{.code = 0, .output = std::move(run.output)};
  // A run cut off by the limit, or failed without an exit code, gives -1.
  if (!run.status) result.code = ended ? node::platform::ExitCode(run.status.error()).value_or(-1) : -1;
  if (TraceOn()) {
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) Trace("cli", "user", line);
    Trace("cli", "user", "exit " + std::to_string(result.code));
  }
  return result;
}

}  // namespace quorlet::e2e
