// The relay killed and started again at the same address: the node notices,
// backs off, dials again and logs in anew.
#include <nlohmann/json.hpp>
#include <sstream>

#include "cmd/quorlet/testing/child_process.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/node_files.h"
#include "tests/e2e/relay_auth.h"
#include "tests/e2e/relay_port.h"

namespace quorlet::e2e {
namespace {

// The network daemon's "relay connection failed" records of that stage.
size_t ConnectionFailures(const std::string& log, const std::string& stage) {
  size_t n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("msg", "") == "relay connection failed" &&
        record.value("stage", "") == stage) {
      ++n;
    }
  }
  return n;
}

TEST_F(E2ETest, NodeReconnectsAfterTheRelayComesBack) {
  RelayPort port;
  ASSERT_TRUE(port.Start(relay_->Port()));
  const std::string url = "ws://127.0.0.1:" + std::to_string(port.Port()) + "/v1/node";
  ASSERT_NO_FATAL_FAILURE(StartNode(0, url));
  ASSERT_NO_FATAL_FAILURE(ConnectNode());
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();

  // Killed: every connection cut, nothing listens.
  port.Stop();
  ASSERT_TRUE(link_->AwaitEnd());
  link_.reset();
  relay_.reset();
  cmd::testing::ChildProcess& net = node_->Net();
  ASSERT_TRUE(cmd::testing::WaitUntil([&] { return ConnectionFailures(net.Stderr(), "dial") >= 1; }))
      << net.Stderr();
  EXPECT_EQ(ConnectionFailures(net.Stderr(), "session"), 1u) << net.Stderr();
  ASSERT_TRUE(net.Running()) << net.Stderr();

  auto relay = node::net::testing::TestRelay::Start({});
  ASSERT_TRUE(relay.has_value()) << relay.error().Text();
  relay_ = std::move(*relay);
  ASSERT_TRUE(port.Restart(relay_->Port()));
  ASSERT_NO_FATAL_FAILURE(ConnectNode());
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();
  std::optional<node::net::State> state;
  EXPECT_TRUE(cmd::testing::WaitUntil([&] {
    state = ReadNetState(workspace_.Paths().net_state);
    return state && state->connected;
  }));
  // The node works through the new connection.
  auto session = NewSession();
  EXPECT_TRUE(session->Open()) << node_->Stderr();
}

}  // namespace
}  // namespace quorlet::e2e
