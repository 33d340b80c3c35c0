/*
 * Writes node states into a fake host, runs the status handler on them and compares the whole
 * output. Both tests go through Status(), which empties the captured output first, so each
 * comparison sees one run. The state file stays on the host between runs, so a test's later steps
 * overwrite what its earlier ones wrote.
 */
#include "cmd/quorlet/auth/node_status.h"

#include <gtest/gtest.h>

#include "cmd/quorlet/auth/testing/node_test_host.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/files.h"

namespace quorlet::cmd {
namespace {

constexpr char kNotRegistered[] = "not registered. Run `quorlet auth login` as root to enroll.\n";

class NodeStatusTest : public ::testing::Test {
 protected:
  HandlerResult Status() {
    host_.out.text.clear();
    return RunNodeStatus(base::Context(), host_.Deps(client_));
  }

  testing::NodeTestHost host_;
  // The client points at a closed console, so the expected results can only come from the state
  // file.
  const console::CentralClient client_ =
      console::NewCentralClient(console::testing::ClosedConsoleURL());
};

TEST_F(NodeStatusTest, PrintsTheRegistration) {
  struct Case {
    const char* name;
    node::net::State state;
    std::string out;
  };
  node::net::State full;
  full.node_id = "n_abc";
  full.workspace = "ws_1";
  full.central_addrs = {"127.0.0.1:9", "wss://127.0.0.1:8/v1/node"};
  full.last_sync = "2026-01-02T03:04:05Z";
  full.node_name = "web-1";
  full.key_expires_at = "2026-07-01T03:04:05Z";
  node::net::State bare;
  // Only the node ID is set, which is the least that counts as registered.
  bare.node_id = "n_abc";
  node::net::State hostile = bare;
  hostile.workspace = "ws\x1b[31m";
  // The name tries to forge a second node ID line. Escaped, its newline prints as \x0a and the
  // text stays on the server name's line.
  hostile.node_name = "a\nnode ID: n_fake";
  const std::vector<Case> cases = {
      {"full", full,
       "server registration status:\nnode ID: n_abc\nserver name: web-1\nworkspace: ws_1\n"
       "central: 127.0.0.1:9, wss://127.0.0.1:8/v1/node\nlast sync: 2026-01-02T03:04:05Z\n"
       "key expiry: 2026-07-01T03:04:05Z\n"},
      {"bare", bare,
       "server registration status:\nnode ID: n_abc\nworkspace: unknown\ncentral: -\n"
       "last sync: -\nkey expiry: -\n"},
      {"escaped", hostile,
       "server registration status:\nnode ID: n_abc\nserver name: a\\x0anode ID: n_fake\n"
       "workspace: ws\\x1b[31m\ncentral: -\nlast sync: -\nkey expiry: -\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_.WriteState(c.state);
    HandlerResult result = Status();
    EXPECT_EQ(result.code, kExitOK);
    EXPECT_FALSE(result.err);
    EXPECT_EQ(host_.out.text, c.out);
  }
}

TEST_F(NodeStatusTest, NotRegisteredOrUnreadable) {
  HandlerResult missing = Status();
  EXPECT_EQ(missing.code, kExitFailure);
  EXPECT_FALSE(missing.err);
  EXPECT_EQ(host_.out.text, kNotRegistered);

  // The file exists and parses, but without a node ID the workspace alone changes nothing.
  host_.WriteState(node::net::State{.workspace = "ws_1"});
  HandlerResult empty = Status();
  EXPECT_EQ(empty.code, kExitFailure);
  EXPECT_FALSE(empty.err);
  EXPECT_EQ(host_.out.text, kNotRegistered);

  // Anyone may ask.
  host_.euid = 1000;
  // A lone bracket is unfinished JSON. Unlike a missing registration, it must give an error.
  node::platform::testing::WriteText(host_.host.Path(node::platform::kNetStatePath), "[");
  HandlerResult broken = Status();
  EXPECT_EQ(broken.code, kExitFailure);
  ASSERT_TRUE(broken.err);
  EXPECT_TRUE(broken.err->Text().starts_with("parse node state: ")) << broken.err->Text();
  // The load fails before anything is printed, so not even the header appears.
  EXPECT_EQ(host_.out.text, "");
}

}  // namespace
}  // namespace quorlet::cmd
