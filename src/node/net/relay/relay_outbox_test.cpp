/*
 * Drives the outbox against a fake socket whose writes block, succeed or fail on command. With the
 * gate shut, the writer thread holds one frame and the queue fills behind it, which makes the
 * waiting of producers repeatable. Tests first wait for the writer to enter its write, then fill
 * the queue, and only then open the gate or end a context. A ten-second guard bounds the waits, so
 * a lost wake-up shows up as a failed assertion.
 */
#include "node/net/relay/relay_outbox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;

// A socket whose writes wait at a gate until the test opens it.
class GatedConn : public WebSocketConn {
 public:
  base::Status Close(uint16_t, std::string_view) override { return base::Ok(); }
  // Nothing sets this event, so the read ends only with its context and gives that context's
  // error.
  base::Result<Message> Read(const base::Context& ctx) override {
    (void)base::Event().Wait(ctx);
    return base::Fail(ctx.Err().error());
  }
  base::Status Write(const base::Context& ctx, MessageType type, base::ByteView data) override {
    std::unique_lock lock(mu_);
    // Counted before the gate, so WaitEntered can see a write that is still stuck.
    ++entered_;
    cv_.notify_all();
    base::WaitFor(ctx, cv_, lock, [&] { return open_ || fail_; });
    // Failure is looked at before the gate and the context, so a failing socket fails even when it
    // is also open.
    if (fail_) return base::Fail(base::Error("write failed"));
    if (!open_) return ctx.Err();
    types_.push_back(type);
    written_.emplace_back(data.begin(), data.end());
    cv_.notify_all();
    return base::Ok();
  }

  // Waits until n writes have begun.
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }
  bool WaitWritten(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return written_.size() >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void FailWrites() {
    std::lock_guard lock(mu_);
    fail_ = true;
    cv_.notify_all();
  }
  std::vector<base::Bytes> Written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  std::vector<MessageType> Types() {
    std::lock_guard lock(mu_);
    return types_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int entered_ = 0;
  bool open_ = false;
  bool fail_ = false;
  std::vector<base::Bytes> written_;
  std::vector<MessageType> types_;
};

// A bound on every wait that should end, so a fault fails instead of hanging.
std::pair<base::Context, base::CancelFunc> Guard() { return base::WithTimeout(base::Context(), 10s); }

bool WaitEnded(const base::Context& ctx) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false and nobody notifies, so the wait ends on the stop request or after
  // 10 s; the context then tells which it was.
  cv.wait_for(lock, ctx.Token(), 10s, [] { return false; });
  return ctx.Done();
}

TEST(Outbox, StalledWriterHoldsOneFrameAndSixteenQueued) {
  GatedConn ws;
  auto [conn, cancel] = base::WithCancel(base::Context());
  Outbox outbox(conn, cancel, ws);
  outbox.StartWriter();
  auto [guard, cancel_guard] = Guard();

  ASSERT_TRUE(outbox.Send(guard, base::Bytes{0}));
  ASSERT_TRUE(ws.WaitEntered(1));  // the writer holds frame 0 and is stuck
  // Frames 1 to 16 fill the queue. Frame 0 has already left it, which is why WaitEntered has to
  // come first: otherwise frame 0 would still take up a slot.
  for (uint8_t i = 1; i <= kOutboxFrames; ++i) {
    ASSERT_TRUE(outbox.Send(guard, base::Bytes{i})) << int(i);
  }

  // The queue is full: a producer whose context has ended gets its error.
  base::testing::FakeClock clock;
  // The fake clock ends this context before the send, so the refusal needs no real waiting.
  auto [expired, cancel_expired] = base::WithTimeout(base::Context(), 1s, clock);
  clock.Advance(1s);
  base::Status refused = outbox.Send(expired, base::Bytes{99});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), base::kDeadlineExceeded)) << refused.error().Text();

  // A live producer waits until the writer moves on.
  std::atomic<bool> returned{false};
  std::jthread producer([&, guard = guard] {
    EXPECT_TRUE(outbox.Send(guard, base::Bytes{17}));
    returned = true;
  });
  // Sending frame 17 cannot have returned yet: 16 frames are queued and the writer is stuck until
  // Open.
  EXPECT_FALSE(returned.load());
  ws.Open();
  producer.join();
  EXPECT_TRUE(returned.load());
  // A returned Send means queued, not written, so wait for all 18: one held, 16 queued and the
  // late one.
  ASSERT_TRUE(ws.WaitWritten(18));

  // Frames 0 to 17 in the order sent. Frame 99 is absent, since a refused send leaves nothing in
  // the queue.
  std::vector<base::Bytes> want;
  for (uint8_t i = 0; i <= 17; ++i) want.push_back(base::Bytes{i});
  EXPECT_EQ(ws.Written(), want);
  for (MessageType t : ws.Types()) EXPECT_EQ(t, MessageType::kBinary);
}

TEST(Outbox, WaitingSenderGetsTheErrorOfWhicheverContextEnds) {
  struct Case {
    std::string name;
    bool end_connection;
  };
  const Case cases[] = {{"connection ends", true}, {"caller gives up", false}};
  for (const Case& c : cases) {
    GatedConn ws;
    auto [conn, cancel] = base::WithCancel(base::Context());
    Outbox outbox(conn, cancel, ws);
    outbox.StartWriter();
    auto [guard, cancel_guard] = Guard();
    ASSERT_TRUE(outbox.Send(guard, base::Bytes{0}));
    ASSERT_TRUE(ws.WaitEntered(1));
    for (size_t i = 0; i < kOutboxFrames; ++i) ASSERT_TRUE(outbox.Send(guard, base::Bytes{1}));

    auto [caller, cancel_caller] = base::WithTimeout(guard, 10s);
    // Room for one result lets the producer finish without a receiver waiting.
    base::Chan<base::Status> result(1);
    // Declared after the outbox, so it is joined before the outbox it uses is destroyed.
    std::jthread producer([&, caller = caller] {
      result.TrySend(outbox.Send(caller, base::Bytes{2}));
    });
    if (c.end_connection) {
      cancel();
    } else {
      cancel_caller();
    }
    auto got = result.Recv(guard);
    // The outer result says the guard did not expire, and the optional inside says a value
    // arrived; only then is the status itself read.
    ASSERT_TRUE(got.has_value() && got->has_value()) << c.name;
    ASSERT_FALSE(**got) << c.name;
    EXPECT_TRUE(base::Is((*got)->error(), base::kCanceled)) << c.name;
    // A caller who gives up must leave the connection running for the other producers.
    EXPECT_EQ(conn.Done(), c.end_connection) << c.name;
    cancel();
  }
}

TEST(Outbox, FailedWriteEndsTheConnection) {
  GatedConn ws;
  ws.FailWrites();
  auto [conn, cancel] = base::WithCancel(base::Context());
  Outbox outbox(conn, cancel, ws);
  outbox.StartWriter();
  auto [guard, cancel_guard] = Guard();
  ASSERT_TRUE(outbox.Send(guard, base::Bytes{1}));
  EXPECT_TRUE(WaitEnded(conn));
  // Once the writer has ended nothing more can be written, so the empty list is final.
  outbox.Join();
  EXPECT_TRUE(ws.Written().empty());
}

TEST(Outbox, QueueWritesOneControlFrame) {
  GatedConn ws;
  ws.Open();
  auto [conn, cancel] = base::WithCancel(base::Context());
  Outbox outbox(conn, cancel, ws);
  outbox.StartWriter();
  // The gate is already open, so this frame goes straight through; decoding it again shows that
  // the sequence number 42 survives the encoding.
  ASSERT_TRUE(outbox.Queue(wire::TrustFetchMessage{.from_seq = 42}));
  ASSERT_TRUE(ws.WaitWritten(1));
  const base::Bytes frame = ws.Written().front();
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame[0], wire::kControlFrameByte);
  auto decoded = wire::DecodeControlFrame(frame);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  EXPECT_EQ(std::get<wire::TrustFetchMessage>(*decoded).from_seq, 42u);
}

}  // namespace
}  // namespace quorlet::node::net
