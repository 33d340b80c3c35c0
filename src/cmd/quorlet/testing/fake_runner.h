// A CliRunner that records each call and answers from a script, for the
// commands' tests. Its failures are the ones the system runner gives for
// the same exit: the exit status stays readable through ExitCode.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd::testing {

struct RunnerCall {
  std::string name;
  std::vector<std::string> args;
  bool streamed = false;

  friend bool operator==(const RunnerCall&, const RunnerCall&) = default;
};

struct RunnerReply {
  std::string output;
  int exit_code = 0;  // not 0: the command exited with this status
};

class FakeRunner final : public CliRunner {
 public:
  // Replies in call order; calls past the script succeed with no output.
  std::deque<RunnerReply> replies;
  std::vector<RunnerCall> calls;

  node::platform::RunResult Run(const base::Context& ctx, std::string_view name,
                                const std::vector<std::string>& args) override;
  base::Status Stream(const base::Context& ctx, Writer& out, std::string_view name,
                      const std::vector<std::string>& args) override;

 private:
  RunnerReply Next();
};

}  // namespace quorlet::cmd::testing
