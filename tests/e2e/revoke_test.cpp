// A device revoked while its session is open: the relay brings the
// revocation, the node ends the session with "revoked" and refuses the
// device's next session.
#include "cmd/quorlet/testing/child_process.h"
#include "tests/e2e/audit_trail.h"
#include "tests/e2e/e2e_fixture.h"

namespace quorlet::e2e {
namespace {

TEST_F(E2ETest, RevokedDeviceLosesItsSessionAndIsRefusedAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartNode());
  ASSERT_NO_FATAL_FAILURE(ConnectNode());
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();
  auto session = NewSession();
  ASSERT_TRUE(session->Open()) << node_->Stderr();
  ASSERT_TRUE(session->Call(1, "node.info"));

  const std::string revocation = workspace_.RevokeDevice();
  ASSERT_TRUE(link_->Send(wire::TrustAppendMessage{.entries = {revocation}}));
  std::optional<wire::ClosePayload> closed = session->AwaitClose();
  ASSERT_TRUE(closed) << node_->Stderr();
  EXPECT_EQ(closed->code, "revoked");
  EXPECT_TRUE(link_->AwaitSessionClosed(session->ID(), "revoked"));
  const std::string audit_dir = workspace_.Paths().audit_dir;
  EXPECT_TRUE(cmd::testing::WaitUntil(
      [&] { return !AuditRecordsOf(audit_dir, "session.end").empty(); }));

  auto again = NewSession();
  ASSERT_TRUE(again->Announce());
  ASSERT_TRUE(again->SendMessage1(std::chrono::system_clock::now()));
  std::optional<wire::ClosePayload> refused = again->AwaitClose();
  ASSERT_TRUE(refused) << node_->Stderr();
  EXPECT_EQ(refused->code, "session_rejected");
  EXPECT_TRUE(link_->AwaitSessionClosed(again->ID(), "session_rejected"));
  EXPECT_FALSE(link_->AwaitNode(again->ID(), wire::kFrameHandshake2, std::chrono::milliseconds(0)));
  // Only the first session was ever admitted.
  EXPECT_EQ(AuditRecordsOf(audit_dir, "session.begin").size(), 1u);
}

}  // namespace
}  // namespace quorlet::e2e
