#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/execute.h"
#include "cmd/quorlet/testing/fake_runner.h"
#include "cmd/quorlet/testing/test_writer.h"

namespace quorlet::cmd {
namespace {

using testing::FakeRunner;
using testing::RunnerCall;
using testing::StringWriter;

class ServiceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.out = &out_;
    env_.err_out = &err_out_;
    env_.runner = &runner_;
    env_.paths = DefaultCLIPaths();
    env_.paths.config = dir_.Join("config.json");
  }
  HandlerResult Run(std::vector<std::string> args) {
    return Execute(base::Context(), std::move(args), &env_);
  }

  base::testing::TempDir dir_;
  StringWriter out_;
  StringWriter err_out_;
  FakeRunner runner_;
  CliEnv env_;
};

RunnerCall Journal(std::vector<std::string> args, bool streamed = false) {
  return {"journalctl", std::move(args), streamed};
}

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
    runner_.calls.clear();
    out_.text.clear();
    runner_.replies = {{"line 1\nline 2\n", true}};
    HandlerResult result = Run(c.args);
    EXPECT_EQ(result.code, 0) << c.args.size();
    EXPECT_FALSE(result.err.has_value());
    ASSERT_EQ(runner_.calls.size(), 1u);
    EXPECT_EQ(runner_.calls[0], c.want);
    EXPECT_EQ(out_.text, "line 1\nline 2\n");
  }
}

TEST_F(ServiceCommandsTest, LogsUsage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"logs", "--net", "--exec"},
                                        {"logs", "x"},
                                        {"logs", "-f=1"},
                                        {"logs", "--net=1"},
                                        {"logs", "--since", "x"}}) {
    HandlerResult result = Run(args);
    EXPECT_EQ(result.code, 2) << args.back();
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Usage: quorlet logs [-f] [--net|--exec]\n");
  }
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(ServiceCommandsTest, FailedJournalShowsNoneOfItsOutput) {
  runner_.replies = {{"-- partial --\n", false}};
  HandlerResult result = Run({"logs"});
  EXPECT_EQ(result.code, 1);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->Text(), "Could not read the system journal.\n");
  EXPECT_EQ(out_.text, "");

  // A followed journal has already shown what it wrote.
  runner_.replies = {{"streamed\n", false}};
  result = Run({"logs", "-f"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err->Text(), "Could not read the system journal.\n");
  EXPECT_EQ(out_.text, "streamed\n");
}

TEST_F(ServiceCommandsTest, LogsWriteFailure) {
  testing::FailingWriter broken;
  env_.out = &broken;
  runner_.replies = {{"text\n", true}};
  HandlerResult result = Run({"logs", "--net"});
  EXPECT_EQ(result.code, 1);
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
    runner_.calls.clear();
    out_.text.clear();
    runner_.replies = {{"ignored output\n", true}, {"more\n", true}};
    HandlerResult result = Run({c.command});
    EXPECT_EQ(result.code, 0) << c.command;
    EXPECT_FALSE(result.err.has_value());
    const std::vector<RunnerCall> want = {{"systemctl", {c.command, c.first}, false},
                                          {"systemctl", {c.command, c.second}, false}};
    EXPECT_EQ(runner_.calls, want) << c.command;
    EXPECT_EQ(out_.text, c.printed);
  }
}

TEST_F(ServiceCommandsTest, FirstFailureLeavesTheSecondUnitAlone) {
  for (const char* command : {"start", "stop"}) {
    runner_.calls.clear();
    out_.text.clear();
    runner_.replies = {{"Failed to start\n", false}};
    HandlerResult result = Run({command});
    EXPECT_EQ(result.code, 1) << command;
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "Could not control the quorlet services.\n");
    EXPECT_EQ(runner_.calls.size(), 1u) << command;
    EXPECT_EQ(out_.text, "");
  }
  // The second unit failing still reports the failure.
  runner_.calls.clear();
  runner_.replies = {{"", true}, {"", false}};
  HandlerResult result = Run({"stop"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(runner_.calls.size(), 2u);
}

TEST_F(ServiceCommandsTest, StartAndStopTakeNoArguments) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"start", "now"}, {"stop", "--all"}, {"start", "--net"}}) {
    HandlerResult result = Run(args);
    EXPECT_EQ(result.code, 2);
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->Text(), "This command takes no arguments.\n");
  }
  EXPECT_TRUE(runner_.calls.empty());
}

}  // namespace
}  // namespace quorlet::cmd
