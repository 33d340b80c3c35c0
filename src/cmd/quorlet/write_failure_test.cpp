// Every command that prints its result, run with a standard output that
// fails as /dev/full does: none of them reports success.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "cmd/quorlet/console/testing/fake_console.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "node/net/state.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::cmd {
namespace {

using console::testing::Answer;
using console::testing::RecordedRequest;
using console::testing::Reply;
using testing::CommandHarness;

// What a command returns when its output fails, unless it passes on the cause, as the `kDiskFull`
// rows do.
const std::string kNotWritten = "Could not write command output.\n";
const std::string kDiskFull =
    "No space left on the disk (/dev/stdout). Free up space and run the command again.";

// A console that knows one node for the token "tok" and none for any other.
Reply Console(const RecordedRequest& r) {
  if (r.target == "/me") {
    // Any other token still gets a 200, with no workspaces. `servers list` with the token "other"
    // therefore gets past the request and fails when it prints, not on a login error.
    if (r.Find("Authorization") != "Bearer tok") return Answer("200 OK", R"({"workspaces":[]})");
    return Answer("200 OK", R"({"email":"a@example.com","workspaces":[{"id":"w1","name":"One"}]})");
  }
  // One object serves both the list reply and the single-node reply, so `alpha` in the list has
  // the same ID as the node served at /nodes/n_1.
  constexpr char kNode[] = R"({"node_id":"n_1","name":"alpha","online":true,"version":"v1.0.0"})";
  if (r.target == "/workspaces/w1/nodes") return Answer("200 OK", std::string("[") + kNode + "]");
  if (r.target == "/nodes/n_1") return Answer("200 OK", kNode);
  return Answer("404 Not Found", "");
}

class WriteFailureTest : public ::testing::Test {
 protected:
  // The commands find the console through the variable, so it is set before each test; the server
  // is held in a member to outlive SetUp().
  void SetUp() override {
    console_ = console::testing::StartConsole(Console);
    ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", console_->URL("").c_str(), 1), 0);
  }
  void TearDown() override { ::unsetenv("QUORLET_CENTRAL_URL"); }

  std::unique_ptr<console::testing::TestServer> console_;
};

TEST_F(WriteFailureTest, EveryCommandThatPrintsFails) {
  // Writes one state to two places, as the rows that use it run on both paths: `status` through
  // Run and `auth status` through RunUser.
  const auto registered = [](CommandHarness& cli) {
    const std::string state = node::net::MarshalState({.node_id = "n_abc", .workspace = "w1"});
    cli.WriteFile(cli.Env().paths.state, state);
    cli.WriteFile(cli.Host().Path(node::platform::kNetStatePath), state);
  };
  struct Case {
    std::vector<std::string> args;
    bool account = false;  // run on the account commands' path
    std::string token;     // the PC's login token; empty: none
    std::function<void(CommandHarness&)> arrange = nullptr;
    std::string err = kNotWritten;
  };
  // Some rows share their arguments but differ in setup, so that each outcome has its output
  // tested: `status` with and without a state file, `auth status --user` with and without a token.
  const std::vector<Case> cases = {
      {.args = {"version"}},
      {.args = {"status"}},
      {.args = {"status"}, .arrange = registered},
      {.args = {"logs"},
       .arrange = [](CommandHarness& cli) { cli.Runner().replies = {{"journal\n"}}; }},
      // The followed journal's own output fails, which ends it.
      {.args = {"logs", "-f"},
       .arrange = [](CommandHarness& cli) { cli.Runner().replies = {{"journal\n"}}; },
       .err = "Could not read the system journal.\n"},
      {.args = {"audit"}},
      {.args = {"audit", "--verify"}},
      {.args = {"lang", "en"}},
      {.args = {"start"}},
      {.args = {"stop"}},
      {.args = {"auth", "status"}, .account = true, .arrange = registered},
      {.args = {"auth", "status"}, .account = true},
      {.args = {"auth", "status", "--user"}, .account = true},
      {.args = {"auth", "status", "--user"}, .account = true, .token = "tok"},
      {.args = {"servers", "list"}, .account = true, .token = "tok", .err = kDiskFull},
      {.args = {"servers", "list", "--json"}, .account = true, .token = "tok", .err = kDiskFull},
      {.args = {"servers", "list"}, .account = true, .token = "other"},
      {.args = {"server", "info", "alpha"}, .account = true, .token = "tok", .err = kDiskFull},
      {.args = {"server", "info", "alpha", "--json"},
       .account = true,
       .token = "tok",
       .err = kDiskFull},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    // The token is added because `servers list` appears with "tok" and with "other", and the
    // arguments alone would not tell which row failed.
    SCOPED_TRACE(line + c.token);
    // A new harness for each row keeps tokens, state files and runner replies from carrying over.
    CommandHarness cli;
    if (!c.token.empty()) {
      ASSERT_TRUE(cli.Tokens().Set(c.token));
    }
    if (c.arrange) c.arrange(cli);
    // Swapped in after the setup, and for standard output alone: the last check then shows that
    // the error is returned and not printed to standard error.
    testing::FailingWriter full;
    cli.Env().out = &full;
    const HandlerResult result = c.account ? cli.RunUser(c.args) : cli.Run(c.args);
    EXPECT_EQ(result.code, kExitFailure);
    EXPECT_EQ(result.err ? result.err->Text() : "(no error)", c.err);
    EXPECT_EQ(cli.Err(), "");
  }
}

}  // namespace
}  // namespace quorlet::cmd
