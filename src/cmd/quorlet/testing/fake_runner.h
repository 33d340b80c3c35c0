// A CliRunner that records each call and answers from a script, for the
// commands' tests.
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
  bool ok = true;
};

class FakeRunner final : public CliRunner {
 public:
  // Replies in call order; calls past the script succeed with no output.
  std::deque<RunnerReply> replies;
  std::vector<RunnerCall> calls;

  node::platform::RunResult Run(const base::Context&, std::string_view name,
                                const std::vector<std::string>& args) override {
    calls.push_back({std::string(name), args, false});
    RunnerReply reply = Next();
    node::platform::RunResult result{reply.output, base::Ok()};
    if (!reply.ok) result.status = base::Fail(base::Error("exit status 1"));
    return result;
  }

  base::Status Stream(const base::Context&, Writer& out, std::string_view name,
                      const std::vector<std::string>& args) override {
    calls.push_back({std::string(name), args, true});
    RunnerReply reply = Next();
    Q_TRY(out.Write(reply.output));
    if (!reply.ok) return base::Fail(base::Error("exit status 1"));
    return base::Ok();
  }

 private:
  RunnerReply Next() {
    if (replies.empty()) return {};
    RunnerReply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }
};

}  // namespace quorlet::cmd::testing
