/*
 * Runs logs, start and stop through a command harness whose runner records calls instead of
 * reaching journalctl or systemctl. A test queues replies, runs a command line, then compares the
 * recorded calls, the exit code, the error text and the output. Replies are used in call order,
 * and a 1 after the text makes that call fail. Recorded calls pile up across runs until a test
 * clears them, while Out() shows only the latest run.
 */
#include <gtest/gtest.h>

#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

using testing::RunnerCall;

class ServiceCommandsTest : public ::testing::Test {
 protected:
  testing::CommandHarness cli_;
};

// Builds the expected journalctl call. The streamed flag is part of the comparison, so a followed
// journal that went through Run instead of Stream would fail the test.
RunnerCall Journal(std::vector<std::string> args, bool streamed = false) {
  return {"journalctl", std::move(args), streamed};
}

// The cases also fix the argument order: -f comes before the units and net before exec, wherever
// the flags stood on the command line. A repeated -f is passed on once.
TEST_F(ServiceCommandsTest, LogsArguments) {
  struct Case {
    std::vector<std::string> args;
    RunnerCall want;
  } cases[] = {
      {{"logs"},
       Journal({"--no-pager", "-u", "quorlet-net.service", "-u", "quorlet-exec.service"})},
      {{"logs", "--net"}, Journal({"--no-pager", "-u", "quorlet-net.service"})},
      {{"logs", "--exec"}, Journal({"--no-pager", "-u", "quorlet-exec.service"})},
      {{"logs", "-f", "--exec"}, Journal({"--no-pager", "-f", "-u", "quorlet-exec.service"}, true)},
      {{"logs", "--net", "-f", "-f"},
       Journal({"--no-pager", "-f", "-u", "quorlet-net.service"}, true)},
      {{"logs", "-f"},
       Journal({"--no-pager", "-f", "-u", "quorlet-net.service", "-u", "quorlet-exec.service"},
               true)},
  };
  for (const auto& c : cases) {
    // Without this the size check below would count the calls of earlier cases too.
    cli_.Runner().calls.clear();
    cli_.Runner().replies = {{"line 1\nline 2\n"}};
    HandlerResult result = cli_.Run(c.args);
    EXPECT_EQ(result.code, kExitOK) << c.args.size();
    EXPECT_FALSE(result.err.has_value());
    ASSERT_EQ(cli_.Runner().calls.size(), 1u);
    EXPECT_EQ(cli_.Runner().calls[0], c.want);
    EXPECT_EQ(cli_.Out(), "line 1\nline 2\n");
  }
}

// Covers the contradictory flag pair, a stray argument, values given to flags that take none, and
// an unknown flag.
TEST_F(ServiceCommandsTest, LogsUsage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"logs", "--net", "--exec"},
                                        {"logs", "x"},
                                        {"logs", "-f=1"},
                                        {"logs", "--net=1"},
                                        {"logs", "--since", "x"}}) {
    HandlerResult result = cli_.Run(args);
    EXPECT_EQ(result.code, kExitUsage) << args.back();
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Usage: quorlet logs [-f] [--net|--exec]\n");
  }
  // Nothing clears the calls inside the loop, so this one check covers each rejected command line.
  EXPECT_TRUE(cli_.Runner().calls.empty());
}

// Contrasts the two paths of RunLogs on the same failure: the collected output is withheld, the
// streamed output is already out when the status arrives.
TEST_F(ServiceCommandsTest, FailedJournalShowsNoneOfItsOutput) {
  cli_.Runner().replies = {{"-- partial --\n", 1}};
  HandlerResult result = cli_.Run({"logs"});
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "Could not read the system journal.\n");
  EXPECT_EQ(cli_.Out(), "");

  // A followed journal has already shown what it wrote.
  cli_.Runner().replies = {{"streamed\n", 1}};
  result = cli_.Run({"logs", "-f"});
  EXPECT_EQ(result.code, kExitFailure);
  EXPECT_EQ(result.err->Text(), "Could not read the system journal.\n");
  EXPECT_EQ(cli_.Out(), "streamed\n");
}

// The journal call succeeds here, so the failure can only come from writing its text, which has an
// error message of its own.
TEST_F(ServiceCommandsTest, LogsWriteFailure) {
  testing::FailingWriter broken;
  cli_.Env().out = &broken;
  cli_.Runner().replies = {{"text\n"}};
  HandlerResult result = cli_.Run({"logs", "--net"});
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "Could not write command output.\n");
}

TEST_F(ServiceCommandsTest, StartAndStopOrder) {
  struct Case {
    const char* command;
    const char* first;
    const char* second;
    const char* printed;
  } cases[] = {
      {"start", "quorlet-exec.service", "quorlet-net.service", "quorlet services started.\n"},
      {"stop", "quorlet-net.service", "quorlet-exec.service", "quorlet services stopped.\n"},
  };
  for (const auto& c : cases) {
    cli_.Runner().calls.clear();
    // Two replies, one per unit. Their texts must not show up in the output, which holds the
    // confirmation alone.
    cli_.Runner().replies = {{"ignored output\n"}, {"more\n"}};
    HandlerResult result = cli_.Run({c.command});
    EXPECT_EQ(result.code, kExitOK) << c.command;
    EXPECT_FALSE(result.err.has_value());
    const std::vector<RunnerCall> want = {{"systemctl", {c.command, c.first}, false},
                                          {"systemctl", {c.command, c.second}, false}};
    // Comparing the whole vector checks the order of the units as well as their number.
    EXPECT_EQ(cli_.Runner().calls, want) << c.command;
    EXPECT_EQ(cli_.Out(), c.printed);
  }
}

// One failing reply is enough, since a second call would break the count of 1 below.
TEST_F(ServiceCommandsTest, FirstFailureLeavesTheSecondUnitAlone) {
  for (const char* command : {"start", "stop"}) {
    cli_.Runner().calls.clear();
    cli_.Runner().replies = {{"Failed to start\n", 1}};
    HandlerResult result = cli_.Run({command});
    EXPECT_EQ(result.code, kExitFailure) << command;
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Could not control the quorlet services.\n");
    EXPECT_EQ(cli_.Runner().calls.size(), 1u) << command;
    EXPECT_EQ(cli_.Out(), "");
  }
  // The second unit failing still reports the failure.
  cli_.Runner().calls.clear();
  // The first call succeeds and the second fails, so both are recorded and the command still ends
  // in failure.
  cli_.Runner().replies = {{""}, {"", 1}};
  HandlerResult result = cli_.Run({"stop"});
  EXPECT_EQ(result.code, kExitFailure);
  EXPECT_EQ(cli_.Runner().calls.size(), 2u);
}

// Includes --net, which logs accepts, to show that the flag does not carry over to start.
TEST_F(ServiceCommandsTest, StartAndStopTakeNoArguments) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"start", "now"}, {"stop", "--all"}, {"start", "--net"}}) {
    HandlerResult result = cli_.Run(args);
    EXPECT_EQ(result.code, kExitUsage);
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "This command takes no arguments.\n");
  }
  EXPECT_TRUE(cli_.Runner().calls.empty());
}

}  // namespace
}  // namespace quorlet::cmd
