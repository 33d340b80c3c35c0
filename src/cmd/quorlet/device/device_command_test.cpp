#include <gtest/gtest.h>

#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

// Only the refusals before the procedure: `device approve` itself reads the
// host's own node files, so it is run over test seams instead.
TEST(DeviceCommandTest, AnythingButApproveIsAUsageError) {
  testing::CommandHarness cli;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"device"}, std::vector<std::string>{"device", "deny", "X"},
        std::vector<std::string>{"device", "--help"}}) {
    HandlerResult result = cli.Run(args);
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_FALSE(result.err.has_value());
    EXPECT_EQ(cli.Err(), "usage: sudo quorlet device approve [CODE]\n");
  }
}

}  // namespace
}  // namespace quorlet::cmd
