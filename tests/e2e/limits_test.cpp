// Sessions the node refuses before they start: one too many, an ID the
// relay announces twice, and a handshake that comes after its open expired;
// and a device that keeps within the limit, which is never refused.
#include <chrono>
#include <deque>
#include <thread>
#include <variant>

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

// The execution daemon reads each close of the network daemon late, as a
// busy one does: until it has, the closed session still counts there.
class LateCloseTest : public InStepTest {
 protected:
  void SetUp() override {
    exec_close_delay_ = 100ms;
    InStepTest::SetUp();
  }
};

TEST_F(LateCloseTest, ADeviceWithinTheLimitIsNeverRejected) {
  std::deque<std::unique_ptr<DeviceSession>> open;
  for (int i = 0; i < 16; ++i) {
    open.push_back(NewSession());
    ASSERT_TRUE(open.back()->Open()) << node_->Stderr();
  }
  int limited = 0;
  // Each of the sixteen in turn is closed and replaced at once.
  for (int cycle = 0; cycle < 16; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(open.front()->Close("closed", "bye"));
    open.pop_front();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the slot never came back";
      auto next = NewSession();
      ASSERT_TRUE(next->Announce());
      ASSERT_TRUE(next->SendMessage1(std::chrono::system_clock::now()));
      std::optional<DeviceSession::Answer> answer = next->AwaitAnswer();
      ASSERT_TRUE(answer) << node_->Stderr();
      if (std::holds_alternative<std::string>(*answer)) {
        open.push_back(std::move(next));
        break;
      }
      // While the closed session still counts, the answer is the limit.
      ASSERT_EQ(std::get<wire::ClosePayload>(*answer).code, "session_limit") << node_->Stderr();
      ++limited;
      // A device's back-off before it tries again.
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_GT(limited, 0);
  EXPECT_EQ(node_->Stderr().find(R"("kind":"noise_state")"), std::string::npos) << node_->Stderr();
}

}  // namespace
}  // namespace quorlet::e2e
