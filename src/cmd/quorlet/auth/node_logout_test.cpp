/*
 * Runs the logout handler against a fake host and checks exit codes, printed text, service
 * commands and which files remain. The fixture builds new dependencies from the host for each run,
 * so a test sets up the host first, calls Logout() and then inspects the same host. Console output
 * accumulates between runs unless a test clears it.
 */
#include "cmd/quorlet/auth/node_logout.h"

#include <gtest/gtest.h>

#include "cmd/quorlet/auth/testing/node_test_host.h"
#include "cmd/quorlet/console/testing/fake_console.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/files.h"
#include "node/uninstall/testing/listener.h"

namespace quorlet::cmd {
namespace {

using node::platform::testing::LstatOf;
using node::platform::testing::MakeDir;
using node::platform::testing::RunnerCall;
using node::platform::testing::WriteText;
namespace platform = node::platform;

const RunnerCall kStop{"systemctl", {"stop", "quorlet-net.service", "quorlet-exec.service"}};

class NodeLogoutTest : public ::testing::Test {
 protected:
  // The adjust_ hook runs after the defaults are in place, so a test can replace a dependency or
  // wrap the one already there.
  HandlerResult Logout() {
    NodeDeps deps = host_.Deps(client_);
    if (adjust_) adjust_(deps);
    return RunNodeLogout(base::Context(), deps);
  }

  // A registered node whose first central address is `addr`.
  void Register(std::string addr) {
    node::net::State state;
    state.node_id = "n_abc";
    state.workspace = "ws_1";
    // The second address gives the list more than one entry, while the tests listen only on the
    // first.
    state.central_addrs = {std::move(addr), "127.0.0.1:1"};
    host_.WriteState(state);
    WriteText(Path(platform::kNodeKeyPath), "{}", 0600);
    // The trust copy is written so that a test can show it outlives the logout.
    WriteText(Path(platform::kNetTrustPath), "{}\n", 0600);
  }

  std::string Path(std::string_view host_path) const { return host_.host.Path(host_path); }
  bool Exists(std::string_view host_path) const { return LstatOf(Path(host_path)).has_value(); }

  testing::NodeTestHost host_;
  std::function<void(NodeDeps&)> adjust_;
  const console::CentralClient client_ =
      console::NewCentralClient(console::testing::ClosedConsoleURL());
};

TEST_F(NodeLogoutTest, StopsTheServicesThenDeletesTheStateAndTheKey) {
  node::uninstall::testing::Listener central;
  Register(central.Address());
  bool state_while_stopping = false;
  adjust_ = [&](NodeDeps& deps) {
    // The init-capture copies the old callback before the assignment replaces it, so the wrapper
    // still runs the real stop after recording whether both files exist. Checking only after the
    // logout could not prove the order.
    deps.stop_services = [&, stop = deps.stop_services](const base::Context& ctx) {
      state_while_stopping = Exists(platform::kNetStatePath) && Exists(platform::kNodeKeyPath);
      return stop(ctx);
    };
  };

  HandlerResult result = Logout();
  EXPECT_EQ(result.code, kExitOK);
  EXPECT_FALSE(result.err);
  // The notice was offered to the first address, and it always fails.
  EXPECT_TRUE(central.AcceptWaiting().Valid());
  EXPECT_EQ(host_.err_out.text,
            "could not deliver the deregistration notice (continuing): uninstall: self-removal "
            "transport unavailable\n");
  EXPECT_EQ(host_.out.text, "deregistered. Keys and state deleted; services stopped.\n");
  EXPECT_TRUE(state_while_stopping);
  // The whole call list is compared, so an extra command, such as one disabling the units, would
  // fail the test.
  EXPECT_EQ(host_.host.runner->Calls(), (std::vector<RunnerCall>{kStop}));
  EXPECT_FALSE(Exists(platform::kNetStatePath));
  EXPECT_FALSE(Exists(platform::kNodeKeyPath));
  EXPECT_TRUE(Exists(platform::kNetTrustPath));
}

TEST_F(NodeLogoutTest, AFailedStopDeletesNothing) {
  // With nobody listening the notice fails too, yet the run must still get as far as the stop.
  Register(node::uninstall::testing::ClosedAddress());
  host_.host.runner->On("systemctl", {.output = "no bus", .exit_code = 1});
  HandlerResult result = Logout();
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err);
  EXPECT_TRUE(result.err->Text().starts_with("stop node services: systemctl stop: "))
      << result.err->Text();
  EXPECT_TRUE(Exists(platform::kNetStatePath));
  EXPECT_TRUE(Exists(platform::kNodeKeyPath));
  // The success message is printed after the deletions, so an early return leaves the output
  // empty.
  EXPECT_EQ(host_.out.text, "");
}

TEST_F(NodeLogoutTest, AMissingKeyIsNoErrorButAnUndeletableOneIs) {
  Register(node::uninstall::testing::ClosedAddress());
  ASSERT_EQ(::unlink(Path(platform::kNodeKeyPath).c_str()), 0);
  // The state file is deleted as usual, and unlink on the absent key gives ENOENT, which
  // RemoveFile treats as success.
  EXPECT_EQ(Logout().code, kExitOK);

  // The first logout removed the state file; without a new registration the second would end early
  // as not registered.
  Register(node::uninstall::testing::ClosedAddress());
  ASSERT_EQ(::unlink(Path(platform::kNodeKeyPath).c_str()), 0);
  // A directory now stands at the key's path. unlink does not remove it, even for root, and the
  // error is not ENOENT, so the failure must surface.
  MakeDir(Path(platform::kNodeKeyPath) + "/inside");
  HandlerResult result = Logout();
  EXPECT_EQ(result.code, kExitFailure);
  ASSERT_TRUE(result.err);
  EXPECT_TRUE(result.err->Text().starts_with("delete " + Path(platform::kNodeKeyPath) + ": "))
      << result.err->Text();
}

TEST_F(NodeLogoutTest, RootOnlyAndNothingToDoWhenNotRegistered) {
  // The user ID comes from the fake host, so both branches can be tested whoever runs the test.
  host_.euid = 1000;
  HandlerResult user = Logout();
  EXPECT_EQ(user.code, kExitUsage);
  EXPECT_EQ(host_.err_out.text, "this command must run as root. Use: sudo quorlet auth logout\n");

  host_.euid = 0;
  // The first pass has no state file; the second has one with a workspace but no node ID. Both
  // must give the same answer.
  for (bool file : {false, true}) {
    host_.out.text.clear();
    if (file) host_.WriteState(node::net::State{.workspace = "ws_1"});
    HandlerResult result = Logout();
    EXPECT_EQ(result.code, kExitOK);
    EXPECT_FALSE(result.err);
    EXPECT_EQ(host_.out.text, "not registered. Run `quorlet auth login` as root to enroll.\n");
  }
  // Covers the refused run as well as both passes: none of them may touch the services.
  EXPECT_TRUE(host_.host.runner->Calls().empty());

  // Unparsable content must be an error and not pass for an unregistered server, which would exit
  // with success.
  WriteText(Path(platform::kNetStatePath), "nonsense");
  HandlerResult broken = Logout();
  EXPECT_EQ(broken.code, kExitFailure);
  ASSERT_TRUE(broken.err);
  EXPECT_TRUE(broken.err->Text().starts_with("parse node state: "));
}

}  // namespace
}  // namespace quorlet::cmd
