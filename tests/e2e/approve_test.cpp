// Device approval reaching the node: `device approve CODE`, confirmed on
// standard input, submits an add_device signed by the node; the console
// takes it, the relay hands it to the node, and the new device then opens
// a session. The device's name, which carries a line break and an escape
// character, is shown escaped.
#include "cmd/quorlet/display_text.h"
#include "cmd/quorlet/testing/child_process.h"
#include "noisex/testing/test_device.h"
#include "node/platform/paths/host_paths.h"
#include "tests/e2e/fresh_host.h"
#include "tests/e2e/node_files.h"

namespace quorlet::e2e {
namespace {

constexpr char kPairCode[] = "ABCD-2345";
constexpr char kDeviceName[] = "phone\n\x1b[31mred";

TEST_F(FreshHostTest, ApprovalReachesTheNode) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  ASSERT_NO_FATAL_FAILURE(StartEnrolled());
  const trust::testing::TestKey device = trust::testing::TestKey::FromLabel("approved-device");
  console_->AddPending(kPairCode, trust::testing::DeviceRecord(
                                      device, std::chrono::system_clock::now(), kDeviceName));

  const CommandRun approve = Cli({"device", "approve", kPairCode}, "y\n");
  ASSERT_EQ(approve.code, 0) << approve.output;
  EXPECT_EQ(approve.output.find('\x1b'), std::string::npos) << approve.output;
  EXPECT_NE(approve.output.find("  Name: " + cmd::DisplayText(kDeviceName) + "\n"),
            std::string::npos)
      << approve.output;
  EXPECT_NE(approve.output.find("approved device " + cmd::DisplayText(kDeviceName)),
            std::string::npos)
      << approve.output;
  EXPECT_TRUE(console_->Faults().empty()) << console_->Faults().front();
  const std::vector<std::string> accepted = console_->Accepted();
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_NE(accepted[0].find("\"kind\":\"add_device\""), std::string::npos) << accepted[0];
  EXPECT_NE(accepted[0].find(EnrolledKeys().node_id), std::string::npos) << accepted[0];

  ASSERT_TRUE(link_->Send(wire::TrustAppendMessage{.entries = accepted}));
  const std::string exec_trust = Path(node::platform::kExecTrustPath);
  ASSERT_TRUE(cmd::testing::WaitUntil(
      [&] { return ReadFile(exec_trust) == workspace_.Host().Chain().File(); }))
      << ReadFile(exec_trust);
  auto approved = noisex::testing::TestDeviceFromSeeds(device.seed, device.x25519_private);
  ASSERT_TRUE(approved.has_value());
  const node::net::NodeKeys keys = EnrolledKeys();
  DeviceSession session(*link_, *approved, keys.node_id, keys.public_x25519);
  ASSERT_TRUE(session.Open()) << node_->Stderr();
  EXPECT_TRUE(session.Call(1, "node.info")) << node_->Stderr();
}

}  // namespace
}  // namespace quorlet::e2e
