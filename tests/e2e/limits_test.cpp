// Sessions the node refuses before they start: one too many, an ID the
// relay announces twice, and a handshake that comes after its open expired.
#include <chrono>
#include <thread>

#include "tests/e2e/e2e_fixture.h"

namespace quorlet::e2e {
namespace {

using namespace std::chrono_literals;

class LimitsTest : public InStepTest {
 protected:
  // The device and the relay are both told `code` for the session.
  void ExpectRefused(DeviceSession& session, const std::string& code) {
    std::optional<wire::ClosePayload> closed = session.AwaitClose();
    ASSERT_TRUE(closed) << node_->Stderr();
    EXPECT_EQ(closed->code, code);
    EXPECT_TRUE(link_->AwaitSessionClosed(session.ID(), code)) << code;
  }
};

TEST_F(LimitsTest, SeventeenthSessionIsRefused) {
  std::vector<std::unique_ptr<DeviceSession>> sessions;
  for (int i = 0; i < 16; ++i) {
    sessions.push_back(NewSession());
    ASSERT_TRUE(sessions.back()->Announce());
  }
  // The first of them completes its handshake: open and pending count alike.
  ASSERT_TRUE(sessions.front()->SendMessage1(std::chrono::system_clock::now()));
  ASSERT_TRUE(sessions.front()->AwaitMessage2()) << node_->Stderr();

  auto extra = NewSession();
  ASSERT_TRUE(extra->Announce());
  ExpectRefused(*extra, "session_limit");
  // None of the sixteen was refused.
  EXPECT_EQ(link_->All<wire::SessionClosedMessage>().size(), 1u);
}

TEST_F(LimitsTest, ReannouncedSessionIDIsRefused) {
  auto session = NewSession();
  ASSERT_TRUE(session->Open()) << node_->Stderr();
  ASSERT_TRUE(session->Close("closed", "bye"));
  // An open for a session the node has not finished ending is ignored, not
  // refused: announce again until the node has let the session go.
  std::optional<wire::ClosePayload> closed;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(session->Announce());
    closed = session->AwaitClose(500ms);
  }
  ASSERT_TRUE(closed) << node_->Stderr();
  EXPECT_EQ(closed->code, "session_replay");
  EXPECT_TRUE(link_->AwaitSessionClosed(session->ID(), "session_replay"));
}

TEST_F(LimitsTest, HandshakeAfterSixtySecondsIsRefused) {
  auto session = NewSession();
  ASSERT_TRUE(session->Announce());
  const auto announced = std::chrono::steady_clock::now();
  // The open's age can only be observed by letting it pass.
  std::this_thread::sleep_until(announced + 61s);
  ASSERT_TRUE(session->SendMessage1(std::chrono::system_clock::now()));
  ExpectRefused(*session, "session_expired");
}

}  // namespace
}  // namespace quorlet::e2e
