// Runs the built executable, to check what only the process entry does:
// the split between the two dispatchers, printing the error and the exit
// status.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "node/platform/runner.h"
#include "version/version.h"

namespace quorlet::cmd {
namespace {

struct Outcome {
  std::string text;
  int status;
};

// `streams` picks what the shell keeps: "2>&1 >/dev/null" keeps standard
// error only, "2>/dev/null" standard output only.
Outcome RunQuorlet(const std::string& args, const std::string& streams,
                   const std::string& env = "") {
  node::platform::ExecRunner runner;
  const std::string script = "env -i " + env + " " + QUORLET_EXECUTABLE + " " + args + " " +
                             streams + "; echo \"status=$?\"";
  auto result = runner.Run(base::Context(), "sh", {"-c", script});
  EXPECT_TRUE(result.status.has_value());
  const size_t mark = result.output.rfind("status=");
  return {result.output.substr(0, mark), std::stoi(result.output.substr(mark + 7))};
}

class MainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::filesystem::exists("/etc/quorlet/config.json")) {
      GTEST_SKIP() << "this host stores a language of its own";
    }
  }
};

TEST_F(MainTest, NoArgumentPrintsTheVersion) {
  Outcome out = RunQuorlet("", "2>/dev/null");
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.text, "quorlet version " + std::string(version::ReleaseVersion()) +
                          "\nCommit: " + version::Commit() + "\nProtocol: 1\n");
}

TEST_F(MainTest, UnknownCommandExitsWithTwo) {
  for (const char* args : {"foo", "--help", "help"}) {
    Outcome err = RunQuorlet(args, "2>&1 >/dev/null");
    EXPECT_EQ(err.status, 2) << args;
    EXPECT_EQ(err.text, "Unknown command.\n\n") << args;
  }
  Outcome ko = RunQuorlet("foo", "2>&1 >/dev/null", "LANG=ko_KR.UTF-8");
  EXPECT_EQ(ko.text, "알 수 없는 명령입니다.\n\n");
  Outcome quiet = RunQuorlet("foo", "2>/dev/null");
  EXPECT_EQ(quiet.text, "");
}

TEST_F(MainTest, AccountCommandsTakeTheirOwnPath) {
  // "auth" alone is an account command, not an unknown word of the
  // dispatcher.
  for (const char* word : {"auth", "servers", "server"}) {
    Outcome err = RunQuorlet(word, "2>&1 >/dev/null");
    EXPECT_EQ(err.status, 1) << word;
    EXPECT_EQ(err.text, std::string(word) + ": not available in this build\n");
  }
}

TEST_F(MainTest, HandlerErrorsArePrintedWithOneLineEnd) {
  Outcome usage = RunQuorlet("version extra", "2>&1 >/dev/null");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.text, "Usage: quorlet version\n\n");
  Outcome daemon = RunQuorlet("daemon net", "2>&1 >/dev/null");
  EXPECT_EQ(daemon.status, 1);
  EXPECT_EQ(daemon.text, "daemon: not available in this build\n");
}

}  // namespace
}  // namespace quorlet::cmd
