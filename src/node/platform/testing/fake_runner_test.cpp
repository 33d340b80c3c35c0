/*
 * Compares the fake runner with the real one and checks its bookkeeping. The first test runs the
 * same shell command through both and expects equal output and error text, then goes on to a kill
 * and an already ended context. The second covers the call log and the reply queues.
 */
#include "node/platform/testing/fake_runner.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/child.h"
#include "node/platform/runner.h"

namespace quorlet::node::platform::testing {
namespace {

// The fake's failures read as the system runner's for the same outcome.
TEST(FakeRunnerTest, FailsAsTheSystemRunnerDoes) {
  ExecRunner real;
  FakeRunner fake;
  // The real shell prints "no" and a newline and exits 3; the fake's reply is scripted to the same
  // outcome.
  const std::vector<std::string> args = {"-c", "printf 'no\\n'; exit 3"};
  fake.On("sh", {.output = "no\n", .exit_code = 3});
  const RunResult want = real.Run(base::Context(), "sh", args);
  const RunResult got = fake.Run(base::Context(), "sh", args);
  ASSERT_FALSE(want.status);
  ASSERT_FALSE(got.status);
  EXPECT_EQ(got.output, want.output);
  EXPECT_EQ(got.status.error().Text(), want.status.error().Text());
  EXPECT_EQ(ExitCode(got.status.error()), 3);

  // Killed when the context ends, as the system runner reports a child
  // it killed.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  const std::vector<std::string> sleep_args = {"-c", "exec sleep 30"};
  // Cancelling from on_call ends the blocked wait from within the call, so the test needs no
  // second thread.
  fake.On("sh", {.block = true, .on_call = cancel});
  const RunResult killed = fake.Run(ctx, "sh", sleep_args);
  ASSERT_FALSE(killed.status);
  EXPECT_EQ(killed.status.error().Text(),
            "command sh [-c exec sleep 30] failed: signal: killed (output: \"\")");
  // A child killed by a signal has no exit status to read.
  EXPECT_EQ(ExitCode(killed.status.error()), std::nullopt);

  // An ended context fails before anything runs, as for a real child.
  const RunResult late_real = real.Run(ctx, "sh", sleep_args);
  // ctx is still cancelled from the step above and no reply is queued, so the ended context alone
  // causes this failure.
  const RunResult late_fake = fake.Run(ctx, "sh", sleep_args);
  ASSERT_FALSE(late_fake.status);
  EXPECT_EQ(late_fake.status.error().Text(), late_real.status.error().Text());
  EXPECT_TRUE(base::Is(late_fake.status.error(), base::kCanceled));
}

TEST(FakeRunnerTest, RecordsCallsAndAnswersPerProgramInOrder) {
  FakeRunner fake;
  fake.On("id", {.output = "first", .exit_code = 1});
  fake.On("id", {.output = "second"});
  fake.On("other", {.cause = base::Error("not found")});
  EXPECT_EQ(fake.Run(base::Context(), "x", {"a"}).output, "");
  EXPECT_EQ(fake.Run(base::Context(), "id", {"-u"}).output, "first");
  const RunResult second = fake.Run(base::Context(), "id", {});
  EXPECT_EQ(second.output, "second");
  EXPECT_TRUE(second.status);
  // The third id call finds its queue empty and gets the default reply, which succeeds.
  EXPECT_TRUE(fake.Run(base::Context(), "id", {}).status);
  const RunResult other = fake.Run(base::Context(), "other", {"q"});
  ASSERT_FALSE(other.status);
  EXPECT_EQ(other.status.error().Text(), "command other [q] failed: not found (output: \"\")");
  // Calls are logged in arrival order across programs, including x, which had no reply queued.
  EXPECT_EQ(fake.Calls(), (std::vector<RunnerCall>{
                              {"x", {"a"}}, {"id", {"-u"}}, {"id", {}}, {"id", {}}, {"other", {"q"}}}));
}

}  // namespace
}  // namespace quorlet::node::platform::testing
