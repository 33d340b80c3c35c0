/*
 * Run and Stream record the call first and then take the next reply from one shared queue, so a
 * script must list replies in the overall call order, whichever method is used.
 */
#include "cmd/quorlet/testing/fake_runner.h"

#include "node/platform/child.h"

namespace quorlet::cmd::testing {

node::platform::RunResult FakeRunner::Run(const base::Context&, std::string_view name,
                                          const std::vector<std::string>& args) {
  calls.push_back({std::string(name), args, false});
  RunnerReply reply = Next();
  node::platform::RunResult result{reply.output, base::Ok()};
  if (reply.exit_code != 0) {
    // This error is built from the command and its output too; Stream, whose output has gone to
    // the writer, fails with the bare exit status.
    result.status = base::Fail(node::platform::RunFailure(
        name, args, node::platform::ExitStatusError(reply.exit_code), reply.output));
  }
  return result;
}

base::Status FakeRunner::Stream(const base::Context&, Writer& out, std::string_view name,
                                const std::vector<std::string>& args) {
  calls.push_back({std::string(name), args, true});
  RunnerReply reply = Next();
  // A failed write is returned ahead of the scripted exit status, with the call recorded and the
  // reply used up.
  Q_TRY(out.Write(reply.output));
  if (reply.exit_code != 0) return base::Fail(node::platform::ExitStatusError(reply.exit_code));
  return base::Ok();
}

RunnerReply FakeRunner::Next() {
  if (replies.empty()) return {};
  RunnerReply reply = std::move(replies.front());
  replies.pop_front();
  return reply;
}

}  // namespace quorlet::cmd::testing
