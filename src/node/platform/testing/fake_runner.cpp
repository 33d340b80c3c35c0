/*
 * Answers commands from one reply queue per program name: On appends, and Run logs the call, takes
 * the front reply and turns it into a RunResult. The mutex covers the queues and the log, and is
 * released before the reply is acted on.
 */
#include "node/platform/testing/fake_runner.h"

#include <signal.h>

#include <condition_variable>

#include "node/platform/child.h"

namespace quorlet::node::platform::testing {

void FakeRunner::On(std::string_view name, RunnerReply reply) {
  std::lock_guard lock(mu_);
  replies_[std::string(name)].push_back(std::move(reply));
}

std::vector<RunnerCall> FakeRunner::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

RunResult FakeRunner::Run(const base::Context& ctx, std::string_view name,
                          const std::vector<std::string>& args) {
  RunnerReply reply;
  {
    std::lock_guard lock(mu_);
    calls_.push_back({std::string(name), args});
    if (auto it = replies_.find(name); it != replies_.end() && !it->second.empty()) {
      reply = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  // Tested after the reply is taken, so a call under an ended context is still logged and still
  // uses up its queued reply.
  if (auto ended = ctx.Err(); !ended) {
    return {"", base::Fail(RunFailure(name, args, ended.error(), ""))};
  }
  // Runs without mu_ held, so the callback may call On or Calls.
  if (reply.on_call) reply.on_call();
  if (reply.block) {
    std::mutex mu;
    std::condition_variable_any never;
    std::unique_lock lock(mu);
    // The predicate stays false and nothing notifies the condition, so the wait lasts until ctx
    // ends.
    base::WaitFor(ctx, never, lock, [] { return false; });
    return {reply.output, base::Fail(RunFailure(name, args, SignalError(SIGKILL), reply.output))};
  }
  if (reply.exit_code != 0) {
    return {reply.output,
            base::Fail(RunFailure(name, args, ExitStatusError(reply.exit_code), reply.output))};
  }
  if (reply.cause) {
    return {reply.output, base::Fail(RunFailure(name, args, *reply.cause, reply.output))};
  }
  return {reply.output, base::Ok()};
}

}  // namespace quorlet::node::platform::testing
