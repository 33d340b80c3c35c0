/*
 * Runs the listing commands through the command harness against a fake console and checks exit
 * code, both outputs and the returned error. The fixture stores a token before each test and
 * points the commands at the console through an environment variable. Most checks are rows of a
 * table: RunCases starts a console for each row with that row's answers, runs the words and
 * compares the results. Separate tests cover the requests sent, a missing token and a console that
 * cannot be reached.
 */
#include "cmd/quorlet/servers/servers_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "cmd/quorlet/console/testing/fake_console.h"
#include "cmd/quorlet/testing/command_harness.h"

namespace quorlet::cmd {
namespace {

using console::testing::Answer;
using console::testing::ClosedConsoleURL;
using console::testing::RecordedRequest;
using console::testing::Reply;
using console::testing::StartConsole;
using console::testing::TestServer;
using testing::CommandHarness;

// The second workspace is there to show that its nodes are not asked for.
constexpr char kMe[] =
    R"({"email":"a@example.com","workspaces":[{"id":"w1","name":"One"},{"id":"w2"}]})";
// The second node's name equals the first node's ID, which makes a lookup of "n_1" ambiguous. It
// also lacks the information object, tags and creation time, and its last-seen time is null.
constexpr char kNodes[] = R"([
  {"node_id":"n_1","name":"alpha","online":true,"version":"v1.0.0",
   "info":{"os":"Debian 12"},"last_seen_at":"2026-01-01T00:00:00Z",
   "created_at":"2025-12-01T00:00:00Z","tags":["prod"]},
  {"node_id":"n_2","name":"n_1","online":false,"version":"","last_seen_at":null}
])";
constexpr char kNotFound[] = "404 Not Found";
constexpr char kUnauthorized[] = "401 Unauthorized";

// The second row ends in blanks because its empty version is still padded to the column width.
const std::string kTable =
    "NAME                 STATUS     OS                   VERSION   \n"
    "----                 ------     --                   -------   \n"
    "alpha                online     Debian 12            v1.0.0    \n"
    "n_1                  offline    -                              \n";

// The last line break comes from the command; the encoder's own text ends at the bracket.
const std::string kListJSON =
    "[\n"
    "  {\n"
    "    \"name\": \"alpha\",\n"
    "    \"online\": true,\n"
    "    \"os\": \"Debian 12\",\n"
    "    \"version\": \"v1.0.0\"\n"
    "  },\n"
    "  {\n"
    "    \"name\": \"n_1\",\n"
    "    \"online\": false,\n"
    "    \"os\": \"-\",\n"
    "    \"version\": \"\"\n"
    "  }\n"
    "]\n";

const std::string kAlphaDetail =
    "Name:       alpha\n"
    "Node ID:    n_1\n"
    "Status:     online\n"
    "OS:         Debian 12\n"
    "Version:    v1.0.0\n"
    "Last Seen:  2026-01-01T00:00:00Z\n"
    "Created At: 2025-12-01T00:00:00Z\n"
    "Tags:       prod\n";

// One run: the words, the console's answers by path, and what must come back. `err_out` is the
// whole error output, while `err` is only the beginning of the returned error's text; an empty
// `err` means the text must be empty.
struct Case {
  std::vector<std::string> args;
  std::map<std::string, Reply> answers;
  int code;
  std::string out;
  std::string err_out;
  std::string err;
};

// Joins the words for the trace, so that a failing row can be told from the others.
std::string Line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  return line;
}

// A console answering each path from a table; paths it lacks answer 404.
class ListingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cli_.Tokens().Set("tok").has_value()); }
  // The variable belongs to the whole process, so leaving it set would carry this console's
  // address into later tests.
  void TearDown() override { ::unsetenv("QUORLET_CENTRAL_URL"); }

  void Serve(std::map<std::string, Reply> answers) {
    // The answers are captured by value, because the console goes on using them after this call
    // has returned. Assigning here also replaces the console of an earlier row.
    console_ = StartConsole([answers](const RecordedRequest& r) -> Reply {
      auto found = answers.find(r.target);
      return found != answers.end() ? found->second : Answer(kNotFound, "");
    });
    // Must follow the start of the console, whose address is known only then.
    ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", console_->URL("").c_str(), 1), 0);
  }

  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const auto& r : console_->Requests()) targets.push_back(r.target);
    return targets;
  }

  // Each case against a console answering its own table.
  void RunCases(const std::vector<Case>& cases) {
    // The trace comes before Serve, so a failed setup is reported with its row too.
    for (const auto& c : cases) {
      SCOPED_TRACE(Line(c.args));
      Serve(c.answers);
      HandlerResult result = cli_.RunUser(c.args);
      EXPECT_EQ(result.code, c.code);
      EXPECT_EQ(cli_.Out(), c.out);
      EXPECT_EQ(cli_.Err(), c.err_out);
      // A result without an error is read as an empty text, so both kinds of row compare strings.
      const std::string err = result.err ? result.err->Text() : "";
      if (c.err.empty()) {
        EXPECT_EQ(err, "");
      } else {
        // A prefix is enough: rows such as "decode nodes: " and "servers list: " leave the detail
        // that follows open.
        EXPECT_TRUE(err.starts_with(c.err)) << err;
      }
    }
  }

  CommandHarness cli_;
  std::unique_ptr<TestServer> console_;
};

TEST_F(ListingsTest, ServersList) {
  const std::map<std::string, Reply> full = {{"/me", Answer("200 OK", kMe)},
                                             {"/workspaces/w1/nodes", Answer("200 OK", kNodes)}};
  // Rows without the nodes path also prove that no such call is made, since it would be answered
  // 404 and fail the command. An account without a "workspaces" member counts as having none, and
  // a node list of null counts as empty, but an object in its place is a decoding error. A 401
  // from either call gives the expired-login message and no error. An unknown subcommand ends with
  // kExitFailure, while extra words or a wrong flag after a known one end with kExitUsage and the
  // usage line.
  const std::vector<Case> cases = {
      {{"servers"}, full, kExitOK, kTable, "", ""},
      {{"servers", "list"}, full, kExitOK, kTable, "", ""},
      {{"servers", "--json"}, full, kExitOK, kListJSON, "", ""},
      {{"servers", "list", "--json"}, full, kExitOK, kListJSON, "", ""},
      {{"servers", "list"},
       {{"/me", Answer("200 OK", R"({"workspaces":[]})")}},
       kExitOK,
       "No servers registered.\n",
       "",
       ""},
      {{"servers", "--json"}, {{"/me", Answer("200 OK", "{}")}}, kExitOK, "[]\n", "", ""},
      {{"servers"},
       {{"/me", Answer("200 OK", kMe)}, {"/workspaces/w1/nodes", Answer("200 OK", "[]")}},
       kExitOK,
       "No servers registered.\n",
       "",
       ""},
      {{"servers", "--json"},
       {{"/me", Answer("200 OK", kMe)}, {"/workspaces/w1/nodes", Answer("200 OK", "null")}},
       kExitOK,
       "[]\n",
       "",
       ""},
      {{"servers", "list"},
       {{"/me", Answer(kUnauthorized, "")}},
       kExitFailure,
       "",
       "Login token has expired or been revoked. Please log in again.\n",
       ""},
      {{"servers", "list"},
       {{"/me", Answer("200 OK", kMe)}, {"/workspaces/w1/nodes", Answer(kUnauthorized, "")}},
       kExitFailure,
       "",
       "Login token has expired or been revoked. Please log in again.\n",
       ""},
      {{"servers"},
       {{"/me", Answer("500 Internal Server Error", "")}},
       kExitFailure,
       "",
       "",
       "get /me failed: status 500"},
      {{"servers"},
       {{"/me", Answer("200 OK", kMe)}, {"/workspaces/w1/nodes", Answer("200 OK", "{}")}},
       kExitFailure,
       "",
       "",
       "decode nodes: "},
      {{"servers", "ls"},
       full,
       kExitFailure,
       "",
       "",
       "unknown servers command: ls (did you mean 'servers list'?)"},
      {{"servers", ""},
       full,
       kExitFailure,
       "",
       "",
       "unknown servers command:  (did you mean 'servers list'?)"},
      {{"servers", "list", "extra"},
       full,
       kExitUsage,
       "",
       "Usage: quorlet servers list [--json]\n",
       "servers list: "},
      {{"servers", "--json=yes"},
       full,
       kExitUsage,
       "",
       "Usage: quorlet servers list [--json]\n",
       "servers list: "},
  };
  RunCases(cases);
}

TEST_F(ListingsTest, OnlyTheFirstWorkspaceIsListedWithTheToken) {
  Serve({{"/me", Answer("200 OK", kMe)}, {"/workspaces/w1/nodes", Answer("200 OK", kNodes)}});
  ASSERT_EQ(cli_.RunUser({"servers"}).code, kExitOK);
  // Comparing the whole list fixes the order and number of the requests too, so a call for "w2"
  // would fail here.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/me", "/workspaces/w1/nodes"}));
  for (const auto& r : console_->Requests()) EXPECT_EQ(r.Find("Authorization"), "Bearer tok");
}

TEST_F(ListingsTest, NoTokenNoCall) {
  // A console with an empty table still records requests, which is what the last check of this
  // test needs.
  Serve({});
  // Takes away the token that SetUp stored.
  ASSERT_TRUE(cli_.Tokens().Delete().has_value());
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"servers"}, {"server", "info", "x"}}) {
    HandlerResult result = cli_.RunUser(args);
    EXPECT_EQ(result.code, kExitFailure);
    // The login message has already been printed, so the result carries the exit code alone.
    EXPECT_FALSE(result.err);
    EXPECT_EQ(cli_.Err(), "Login required. Please run 'quorlet auth login --user'.\n");
  }
  EXPECT_TRUE(console_->Requests().empty());
}

TEST_F(ListingsTest, ServerInfo) {
  const std::map<std::string, Reply> list = {{"/me", Answer("200 OK", kMe)},
                                             {"/workspaces/w1/nodes", Answer("200 OK", kNodes)}};
  // Copies the basic answers and sets one path, so a row can add a detail answer without changing
  // the others.
  auto with = [&list](std::string path, Reply reply) {
    auto answers = list;
    answers.insert_or_assign(std::move(path), std::move(reply));
    return answers;
  };
  // The details of the second node from its list entry alone. Empty values keep their label and
  // its trailing blank, and there is no tags line.
  const std::string bare_n2 =
      "Name:       n_1\n"
      "Node ID:    n_2\n"
      "Status:     offline\n"
      "OS:         -\n"
      "Version:    \n"
      "Last Seen:  -\n"
      "Created At: \n";
  // When a detail answer arrives, it replaces the list entry entirely: "alpha-2" shows an empty
  // version and no tags, although the list entry had both. A 401 matters by call: from the account
  // it gives the expired-login message, from the node list it is returned as the error, and from
  // the detail call it is ignored in favour of the list entry. In JSON a null last-seen time is
  // printed as "-", while an empty one leaves the member out. An account without workspaces gives
  // the same answer as an unknown name.
  const std::vector<Case> cases = {
      // The detail call answers 404: the list entry is shown.
      {{"server", "info", "alpha"}, list, kExitOK, kAlphaDetail, "", ""},
      {{"server", "info", "alpha"},
       with("/nodes/n_1", Answer(kUnauthorized, "")),
       kExitOK,
       kAlphaDetail,
       "",
       ""},
      // The earlier node's ID wins over the later node's name.
      {{"server", "info", "n_1"}, list, kExitOK, kAlphaDetail, "", ""},
      {{"server", "info", "n_2"}, list, kExitOK, bare_n2, "", ""},
      {{"server", "info", "alpha"},
       with("/nodes/n_1", Answer("200 OK", R"({"node_id":"n_1","name":"alpha-2","online":false,)"
                                           R"("info":{"os":"Alpine"},"last_seen_at":null})")),
       kExitOK,
       "Name:       alpha-2\nNode ID:    n_1\nStatus:     offline\nOS:         Alpine\n"
       "Version:    \nLast Seen:  -\nCreated At: \n",
       "",
       ""},
      {{"server", "info", "n_2", "--json"},
       list,
       kExitOK,
       "{\n  \"node_id\": \"n_2\",\n  \"name\": \"n_1\",\n  \"online\": false,\n"
       "  \"os\": \"-\",\n  \"version\": \"\",\n  \"last_seen_at\": \"-\"\n}\n",
       "",
       ""},
      {{"server", "info", "alpha", "--json"},
       with("/nodes/n_1", Answer("200 OK", R"({"node_id":"n_1","name":"a<b&c","info":{"os":"x>y"},)"
                                           R"("last_seen_at":""})")),
       kExitOK,
       "{\n  \"node_id\": \"n_1\",\n  \"name\": \"a\\u003cb\\u0026c\",\n  \"online\": false,\n"
       "  \"os\": \"x\\u003ey\",\n  \"version\": \"\",\n  \"info\": {\n"
       "    \"os\": \"x\\u003ey\"\n  }\n}\n",
       "",
       ""},
      {{"server", "info", "ALPHA"}, list, kExitFailure, "", "Server not found: ALPHA\n", ""},
      {{"server", "info", "alpha"},
       {{"/me", Answer("200 OK", "{}")}},
       kExitFailure,
       "",
       "Server not found: alpha\n",
       ""},
      {{"server", "info", "alpha"},
       {{"/me", Answer("200 OK", kMe)}, {"/workspaces/w1/nodes", Answer(kUnauthorized, "")}},
       kExitFailure,
       "",
       "",
       "unauthorized"},
      {{"server", "info", "alpha"},
       {{"/me", Answer(kUnauthorized, "")}},
       kExitFailure,
       "",
       "Login token has expired or been revoked. Please log in again.\n",
       ""},
      {{"server"}, list, kExitFailure, "", "", "server subcommand required: server info <name>"},
      {{"server", "--json", "alpha"},
       list,
       kExitFailure,
       "",
       "",
       "unknown server subcommand: --json (supported: 'server info <name>')"},
      {{"server", "list"},
       list,
       kExitFailure,
       "",
       "",
       "unknown server subcommand: list (supported: 'server info <name>')"},
      {{"server", "info"},
       list,
       kExitUsage,
       "",
       "Usage: quorlet server info <name> [--json]\n",
       "server info: "},
      {{"server", "info", "a", "b"},
       list,
       kExitUsage,
       "",
       "Usage: quorlet server info <name> [--json]\n",
       "server info: "},
  };
  RunCases(cases);
}

TEST_F(ListingsTest, UnreachableConsole) {
  // Sets the address directly instead of through Serve, so `console_` stays null in this test and
  // must not be used.
  ASSERT_EQ(::setenv("QUORLET_CENTRAL_URL", ClosedConsoleURL().c_str(), 1), 0);
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"servers"}, {"server", "info", "alpha"}}) {
    SCOPED_TRACE(Line(args));
    HandlerResult result = cli_.RunUser(args);
    EXPECT_EQ(result.code, kExitUnreachable);
    // Has to be an ASSERT, since the next line reads the error.
    ASSERT_TRUE(result.err);
    // Unlike an expired login, this failure is both printed and returned, and the printed line
    // ends with the returned error's text.
    EXPECT_EQ(cli_.Err(), "Cannot connect to central server: " + result.err->Text() + "\n");
  }
}

}  // namespace
}  // namespace quorlet::cmd
