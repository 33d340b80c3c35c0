// A Runner that records each call and answers from a script, for tests of
// everything that runs host commands. Its failures have the shape the
// system runner gives for the same outcome: "command %s %v failed: %w
// (output: %q)", the exit status readable through ExitCode.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/platform/runner.h"

namespace quorlet::node::platform::testing {

struct RunnerCall {
  std::string name;
  std::vector<std::string> args;

  friend bool operator==(const RunnerCall&, const RunnerCall&) = default;
};

struct RunnerReply {
  std::string output;
  // Not 0: the command exits with this status.
  int exit_code = 0;
  // Another failure (the program not found, say), the runner's cause.
  std::optional<base::Error> cause;
  // The command runs until the context ends and is then killed.
  bool block = false;
  // Runs when the call arrives, before any blocking: a test can cancel
  // the context here.
  std::function<void()> on_call;
};

class FakeRunner final : public Runner {
 public:
  // Queues a reply for the next call of `name`; a call without a queued
  // reply succeeds with no output.
  void On(std::string_view name, RunnerReply reply);

  std::vector<RunnerCall> Calls() const;

  // A context that has already ended fails the call at once, as a child
  // that was never started.
  RunResult Run(const base::Context& ctx, std::string_view name,
                const std::vector<std::string>& args) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<RunnerReply>, std::less<>> replies_;  // guarded by mu_
  std::vector<RunnerCall> calls_;                                         // guarded by mu_
};

}  // namespace quorlet::node::platform::testing
