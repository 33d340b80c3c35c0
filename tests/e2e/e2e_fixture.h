// A prepared host with both daemons running against the test relay, as
// root in CI: the workspace, the relay, the release listing, the daemons
// and the relay's end of the node's connection, each ended when the test
// ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "cmd/quorlet/daemon/service_user.h"
#include "node/net/ws/testing/test_relay.h"
#include "tests/e2e/device_session.h"
#include "tests/e2e/node_processes.h"
#include "tests/e2e/relay_end.h"
#include "tests/e2e/release_server.h"
#include "tests/e2e/workspace.h"
#include "version/version.h"

namespace quorlet::e2e {

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Until a test calls this before StartNode, the listing answers as for a
  // repository without releases: the check fails and the node names no
  // latest version.
  void ServeLatestRelease(const std::string& tag);
  // Enrols the host with the first `enrolled_lines` lines (all when 0) and
  // the relay's address (the test relay's when empty), and starts the
  // execution daemon, then the network daemon.
  void StartNode(size_t enrolled_lines = 0, const std::string& relay_url = "");
  // The node's next connection to the relay.
  std::unique_ptr<RelayEnd> AcceptNode();
  // Accepts the node, of the release `version`, and logs it in, announcing
  // the workspace's head; the node then is in step with the relay.
  void ConnectNode(std::string_view version = version::ReleaseVersion());
  // A session of the workspace's device.
  std::unique_ptr<DeviceSession> NewSession();
  // Takes the node's first status report not yet taken with that flag;
  // restricted false once both daemons are in step with the relay.
  std::optional<wire::StatusMessage> AwaitStatus(bool restricted);

  // What the daemons run.
  std::string executable_ = QUORLET_ROOTED_EXECUTABLE;
  // How late the execution daemon reads the network daemon's closes.
  std::chrono::milliseconds exec_close_delay_{0};
  cmd::ServiceUser user_{};
  Workspace workspace_;
  std::unique_ptr<node::net::testing::TestRelay> relay_;
  std::unique_ptr<ReleaseServer> releases_;
  std::unique_ptr<NodeProcesses> node_;
  std::unique_ptr<RelayEnd> link_;
};

// Each test starts with the node logged in and in step with the relay.
class InStepTest : public E2ETest {
 protected:
  void SetUp() override;
};

}  // namespace quorlet::e2e
