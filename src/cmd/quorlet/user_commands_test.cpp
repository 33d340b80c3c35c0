/*
 * Runs account commands through a CommandHarness and compares exit code, printed text and returned
 * error. A table covers the forms of `auth` for root and for an ordinary user; other tests cover
 * status on a registered host in two languages, and login against a console that answers 500 or
 * cannot be reached. The console is named by an environment variable, which the fixture clears
 * after each test.
 */
#include "cmd/quorlet/user_commands.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmd/quorlet/auth/testing/node_test_host.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "node/net/state.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::cmd {
namespace {

using console::testing::Answer;
using console::testing::ClosedConsoleURL;
using console::testing::StartConsole;
using testing::CommandHarness;

constexpr char kNotRegistered[] = "not registered. Run `quorlet auth login` as root to enroll.\n";

class AuthRoutingTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process, so a URL left set would reach the tests that run
  // later.
  void TearDown() override { ::unsetenv("QUORLET_CENTRAL_URL"); }

  // Puts a state file with a node ID where RunUser's host looks for it; without this call the host
  // counts as not registered.
  void Register() {
    node::net::State state;
    state.node_id = "n_abc";
    CommandHarness::WriteFile(cli_.Host().Path(node::platform::kNetStatePath),
                              node::net::MarshalState(state));
  }

  CommandHarness cli_;
};

TEST_F(AuthRoutingTest, TheServerAndPCForms) {
  // `err_out` is text the command prints itself and `err` the error it returns; the unknown-flag
  // rows have both.
  struct Case {
    std::vector<std::string> args;
    int euid;
    int code;
    std::string out;
    std::string err_out;
    std::string err;
  };
  // The two `login --user --bogus` rows fix the order of checks: uid 1000 is told to use root
  // before the bad flag is reported, and uid 0 gets as far as the unknown flag.
  const std::vector<Case> cases = {
      {{"auth"}, 0, kExitFailure, "", "", "auth subcommand required: login, status, logout"},
      {{"auth", "bogus"}, 0, kExitFailure, "", "", "unknown auth subcommand: bogus"},
      // Not a server: the PC status follows and gives the code.
      {{"auth", "status"}, 1000, kExitFailure, kNotRegistered + std::string("Not logged in.\n"),
       "", ""},
      {{"auth", "status", "--bogus"},
       0,
       kExitUsage,
       "",
       "Usage: quorlet auth status [--user]\n",
       "auth status: unknown flag --bogus"},
      {{"auth", "logout", "x"},
       0,
       kExitUsage,
       "",
       "Usage: quorlet auth logout [--user]\n",
       "auth logout: wrong number of arguments"},
      {{"auth", "logout"}, 0, kExitOK, kNotRegistered, "", ""},
      {{"auth", "logout"},
       1000,
       kExitUsage,
       "",
       "this command must run as root. Use: sudo quorlet auth logout\n",
       ""},
      {{"auth", "login", "--user", "--bogus"},
       1000,
       kExitUsage,
       "",
       "this command must run as root. Use: sudo quorlet auth login\n",
       ""},
      {{"auth", "login", "--user", "--bogus"},
       0,
       kExitUsage,
       "",
       "usage: quorlet auth login [--name name] [--tags comma,separated] [--server central_URL] "
       "[--key path]\n",
       "auth login: unknown flag --bogus"},
      {{"auth", "status", "--user"}, 1000, kExitFailure, "Not logged in.\n", "", ""},
      {{"auth", "logout", "--user"}, 1000, kExitOK, "Logged out successfully.\n", "", ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    // One harness serves the whole table, so the uid is set for each case, and the exact
    // comparisons below need Out() and Err() to hold the latest run alone.
    cli_.SetEuid(c.euid);
    HandlerResult result = cli_.RunUser(c.args);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(cli_.Out(), c.out);
    EXPECT_EQ(cli_.Err(), c.err_out);
    EXPECT_EQ(result.err ? result.err->Text() : "", c.err);
  }
}

TEST_F(AuthRoutingTest, StatusReadsTheHostsStateInTheEnvironmentsLanguage) {
  Register();
  HandlerResult registered = cli_.RunUser({"auth", "status"});
  EXPECT_EQ(registered.code, kExitOK);
  EXPECT_TRUE(cli_.Out().starts_with("server registration status:\nnode ID: n_abc\n"))
      << cli_.Out();

  // Only the language changes here; the state file written by Register() still stands, so the
  // second run must again exit with kExitOK.
  cli_.Env().quorlet_lang = "ko";
  HandlerResult korean = cli_.RunUser({"auth", "status"});
  EXPECT_EQ(korean.code, kExitOK);
  EXPECT_TRUE(cli_.Out().starts_with("서버")) << cli_.Out();
}

TEST_F(AuthRoutingTest, EnrolmentAsksTheConsoleOfQuorletCentralURL) {
  if (::geteuid() != 0) GTEST_SKIP() << "installing with real owners needs root";
  CommandHarness::WriteFile(cli_.Host().Path(node::platform::kMachineIDPath),
                            "0123456789abcdef0123456789abcdef\n");
  cli_.Host().PlaceExecutable(testing::kTestExecPath);
  auto console = StartConsole(Answer("500 Internal Server Error", ""));
  ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", console->URL("/").c_str(), 1), 0);
  HandlerResult refused = cli_.RunUser({"auth", "login"});
  EXPECT_EQ(refused.code, kExitFailure);
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err->Text(), "enroll failed: status 500");
  ASSERT_EQ(console->Requests().size(), 1u);
  EXPECT_EQ(console->Requests()[0].target, "/enroll");

  // The last argument, 1, lets setenv replace the first console's URL. With no reply at all the
  // code becomes kExitUnreachable, where an HTTP error status gave kExitFailure.
  ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", ClosedConsoleURL().c_str(), 1), 0);
  HandlerResult unreachable = cli_.RunUser({"auth", "login"});
  EXPECT_EQ(unreachable.code, kExitUnreachable);
  EXPECT_TRUE(cli_.Err().starts_with("the central server is unreachable")) << cli_.Err();
}

}  // namespace
}  // namespace quorlet::cmd
