// The node's log-in at the relay and its trust synchronisation: the node
// key's signature, the lines it lacked, its status, both daemons out of
// restricted mode afterwards, and lines the relay brings later.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "cmd/quorlet/daemon_paths.h"
#include "cmd/quorlet/testing/child_process.h"
#include "noisex/testing/test_device.h"
#include "tests/e2e/answers.h"
#include "tests/e2e/device_session.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/node_files.h"
#include "tests/e2e/relay_auth.h"
#include "trust/testing/chain_builder.h"
#include "version/version.h"

namespace quorlet::e2e {
namespace {

using Json = nlohmann::json;

TEST_F(E2ETest, NodeLogsInFetchesMissingTrustAndLeavesRestrictedMode) {
  // Enrolled before the device was added: the node lacks the last line.
  ASSERT_NO_FATAL_FAILURE(StartNode(2));
  link_ = AcceptNode();
  ASSERT_NE(link_, nullptr);
  ASSERT_TRUE(AuthenticateNode(*link_, workspace_.NodeKeys(), workspace_.Head()));
  const auto before_sync = std::chrono::system_clock::now();

  EXPECT_EQ(AnswerTrustFetch(*link_, workspace_.Lines()), 2u);
  std::optional<wire::StatusMessage> in_step = AwaitStatus(false);
  ASSERT_TRUE(in_step) << node_->Stderr();
  EXPECT_EQ(in_step->version, version::ReleaseVersion());
  EXPECT_FALSE(in_step->forked);
  // The status sent before the entries arrived was still restricted.
  const auto statuses = link_->All<wire::StatusMessage>();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_TRUE(statuses.front().restricted);

  // The execution daemon's stored copy holds every line; the network
  // daemon's position is in its state file.
  const cmd::DaemonPaths& paths = workspace_.Paths();
  const std::string all = workspace_.Host().Chain().File();
  const std::string exec_trust = ExecTrustPath(paths);
  EXPECT_TRUE(cmd::testing::WaitUntil([&] { return ReadFile(exec_trust) == all; }))
      << ReadFile(exec_trust);
  std::optional<node::net::State> state;
  EXPECT_TRUE(cmd::testing::WaitUntil([&] {
    state = ReadNetState(paths.net_state);
    return state && state->trust_seq == 2 && !state->last_sync.empty();
  })) << ReadFile(paths.net_state);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->trust_head, workspace_.Head());
  EXPECT_TRUE(state->connected);
  auto last_sync = base::ParseRFC3339Seconds(state->last_sync);
  ASSERT_TRUE(last_sync) << state->last_sync;
  EXPECT_GE(*last_sync, std::chrono::floor<std::chrono::seconds>(before_sync));

  // The device the fetched line added is admitted by both daemons, and
  // neither is restricted any more.
  auto session = NewSession();
  std::optional<std::string> status = session->Open();
  ASSERT_TRUE(status) << node_->Stderr();
  EXPECT_EQ(Json::parse(*status)["restricted"], false) << *status;
  std::optional<wire::TransportMessage> res = session->Call(7, "node.info");
  ASSERT_TRUE(res);
  const wire::Value* result = ResultOf(*res, 7);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(FlagOf(*result, "restricted"), false);
}

// Times no nanosecond clock holds: the node's key expiring at the end of
// year 9999, then a device added with the zero time of year 1. Both
// daemons apply the lines and admit the device.
TEST_F(InStepTest, LinesWithTimesOfAnyYearReachBothDaemons) {
  trust::testing::ChainBuilder& chain = workspace_.Host().Chain();
  const auto root = trust::testing::ByDevice(workspace_.Host().RootKey());
  const std::string expiry =
      chain.Append("set_node",
                   trust::testing::Json{{"node_id", workspace_.NodeKeys().node_id},
                                        {"key_expires_at", "9999-12-31T23:59:59Z"}},
                   root);
  const auto key = trust::testing::TestKey::FromLabel("e2e-year-one-device");
  trust::testing::Json body = trust::testing::AddDeviceBody("device", key, chain.Now());
  body["device"]["added_at"] = "0001-01-01T00:00:00Z";
  const std::string added = chain.Append("add_device", body, root);
  ASSERT_TRUE(link_->Send(wire::TrustAppendMessage{.entries = {expiry, added}}));

  const cmd::DaemonPaths& paths = workspace_.Paths();
  const std::string all = chain.File();
  EXPECT_TRUE(cmd::testing::WaitUntil([&] { return ReadFile(ExecTrustPath(paths)) == all; }))
      << ReadFile(ExecTrustPath(paths)) << node_->Stderr();
  EXPECT_TRUE(cmd::testing::WaitUntil([&] {
    auto state = ReadNetState(paths.net_state);
    return state && state->trust_seq == 4 && state->trust_head == workspace_.Head();
  })) << ReadFile(paths.net_state);

  auto device = noisex::testing::TestDeviceFromSeeds(key.seed, key.x25519_private);
  ASSERT_TRUE(device) << device.error().Text();
  DeviceSession session(*link_, *device, workspace_.NodeKeys().node_id,
                        workspace_.NodeKeys().public_x25519);
  ASSERT_TRUE(session.Open()) << node_->Stderr();
  std::optional<wire::TransportMessage> res = session.Call(1, "node.info");
  ASSERT_TRUE(res);
  EXPECT_NE(ResultOf(*res, 1), nullptr);
}

}  // namespace
}  // namespace quorlet::e2e
