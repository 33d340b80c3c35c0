/*
 * Checks the restarter against a fake runner: the exact command it issues, and the error it builds
 * when that command fails. No systemd is needed.
 */
#include <memory>

#include <gtest/gtest.h>

#include "node/platform/runner.h"
#include "node/platform/testing/fake_runner.h"
#include "node/update/restarter.h"

namespace quorlet::node::update {
namespace {

using platform::testing::FakeRunner;
using platform::testing::RunnerCall;
using platform::testing::RunnerReply;

TEST(SystemdRestarter, RestartsBothUnitsInOneCall) {
  auto runner = std::make_shared<FakeRunner>();
  ASSERT_TRUE(NewSystemdRestarter(runner)->Restart(base::Context()));
  // Comparing the whole call list pins the unit order and also fails if the restart is ever split
  // into two commands.
  EXPECT_EQ(runner->Calls(),
            (std::vector<RunnerCall>{
                {"systemctl", {"restart", "quorlet-exec.service", "quorlet-net.service"}}}));
}

TEST(SystemdRestarter, FailureWrapsTheRunnersError) {
  auto runner = std::make_shared<FakeRunner>();
  runner->On("systemctl", RunnerReply{.output = "Unit quorlet-net.service not found.\n",
                                      .exit_code = 5});
  base::Status status = NewSystemdRestarter(runner)->Restart(base::Context());
  ASSERT_FALSE(status);
  // The command's output is quoted inside the message, so its newline shows as a backslash and an
  // n.
  EXPECT_EQ(status.error().Text(),
            "systemctl restart: command systemctl [restart quorlet-exec.service "
            "quorlet-net.service] failed: exit status 5 (output: \"Unit quorlet-net.service not "
            "found.\\n\")");
  // The exit status must stay readable through the added "systemctl restart" wrapping.
  EXPECT_EQ(platform::ExitCode(status.error()), 5);
}

}  // namespace
}  // namespace quorlet::node::update
