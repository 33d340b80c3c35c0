// The traffic of one session as a whole: the byte throttle over both
// directions, back-pressure onto the relay reader, and what ends a session
// mid-stream.
#include <gtest/gtest.h>

#include <set>

#include "node/net/sessions/testing/session_harness.h"
#include "wire/close_payload.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using wire::Map;
using wire::Value;


// There is no SetUp, so each test calls Start itself, with its own configuration where it needs
// one.
class FlowTest : public testing::SessionHarness {};

// The loop sends 462 chunks, 30,030,000 bytes. At 10,000,000 bytes a second that is about three
// seconds, so a result between two and three means that roughly the first second's worth passes
// without a wait.
TEST_F(FlowTest, ThirtyMegabytesAtTheDefaultRateTakeTwoSeconds) {
  std::mutex mu;
  base::Duration waited{0};
  Start([&](SessionConfig& cfg) {
    // Waiting moves the fake clock on, as a real sleep would.
    cfg.wait = [&](const base::Context&, base::Duration d) {
      {
        std::lock_guard lock(mu);
        waited += d;
      }
      clock_.Advance(d);
      return base::Ok();
    };
  });
  const SessionID id = ID(1);
  Connect(id);
  const base::SteadyTime start = clock_.Steady();
  const base::Bytes chunk(65000, 0x61);
  size_t sent = 0;
  while (sent < 30'000'000) {
    // Output types from the device are dropped after the throttle counted them.
    Transmit(id, 1, "term.out", Value(chunk));
    sent += chunk.size();
  }
  // Frames are taken in order, so this reply means that all the chunks before it have been through
  // the throttle and the clock shows the full time.
  auto reply = Call(id, Value::Uint(1), "node.info", testing::kEmptyMap);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, "res");
  const base::Duration elapsed = clock_.Steady() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(2));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  std::lock_guard lock(mu);
  // Nothing but the throttle's waits moves the fake clock, so both figures must be the same.
  EXPECT_EQ(waited, elapsed);
  Detach();
}

TEST_F(FlowTest, AFullInboxStopsTheRelayReaderWithoutLosingFrames) {
  std::mutex mu;
  std::condition_variable_any cv;
  // Counts calls begun and is not lowered again. It can stand at 8 because no call returns before
  // open is set.
  int in_flight = 0;
  bool open = false;
  exec_.script.rpc = [&](const base::Context& ctx,
                         const Map& request) -> base::Result<std::optional<Value>> {
    std::unique_lock lock(mu);
    ++in_flight;
    cv.notify_all();
    base::WaitFor(ctx, cv, lock, [&] { return open; });
    return std::optional<Value>(*request.Find("id"));
  };
  Start();
  const SessionID id = ID(1);
  Connect(id);
  auto req = [](uint64_t n) {
    return Value(Map{{"id", Value::Uint(n)}, {"m", Value("node.info")}, {"p", Value(Map{})}});
  };
  // Eight requests in flight and a ninth waiting stop the session task.
  for (uint64_t n = 1; n <= 9; ++n) Transmit(id, 0, "req", req(n));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kGuard, [&] { return in_flight == 8; }));
  }
  // The reader side: 64 frames fill the inbox, the 65th waits.
  std::vector<base::Bytes> sealed;
  // 10 to 74 are 65 frames, one more than the inbox holds. They are sealed beforehand and must be
  // delivered in the same order, since each takes the next nonce.
  for (uint64_t n = 10; n <= 74; ++n) {
    auto encoded = wire::EncodeTransportMessage({0, "req", req(n)}).value();
    sealed.push_back(DeviceOf(id).Seal(base::AsText(encoded)).value());
  }
  int delivered = 0;
  // Needs a thread of its own, because the call for the 65th frame blocks until the inbox has
  // room.
  std::jthread reader([&] {
    for (base::Bytes& frame : sealed) {
      Frame(id, wire::kFrameTransport, std::move(frame));
      std::lock_guard lock(mu);
      // Counted after Frame returns, so 64 means that the last frame is still held up inside its
      // call.
      ++delivered;
      cv.notify_all();
    }
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kGuard, [&] { return delivered >= 64; }));
    EXPECT_EQ(delivered, 64);
    open = true;
    cv.notify_all();
  }
  // Can return only after open is set: that lets requests finish, which makes room for the waiting
  // frame.
  reader.join();
  std::set<uint64_t> answered;
  // 9 requests sent first and 65 through the reader make 74 replies. They may come in any order,
  // and the set exposes a lost or repeated id.
  for (int i = 0; i < 74; ++i) {
    auto msg = Next(id);
    ASSERT_TRUE(msg);
    answered.insert(*msg->data.AsMap()->Find("id")->AsUint());
  }
  EXPECT_EQ(answered.size(), 74u);
  EXPECT_EQ(Notices(id), std::vector<std::string>{"hs2"});
}

TEST_F(FlowTest, UndecodableMessagesAreDroppedAndBadCiphertextEndsTheSession) {
  Start();
  const SessionID id = ID(1);
  Connect(id);
  TransmitPlain(id, "not cbor");
  TransmitPlain(id, "\xa1\x61\x63\x02");  // {"c": 2}: no type or data
  // The reply shows that both bad messages were skipped and the session went on.
  auto reply = Call(id, Value::Uint(1), "node.info", testing::kEmptyMap);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, "res");
  EXPECT_EQ(logs_.Described(),
            (std::vector<std::string>{"transport message dropped/transport_invalid",
                                      "transport message dropped/transport_invalid"}));

  Frame(id, wire::kFrameTransport, base::Bytes(40, 0x99));
  ASSERT_TRUE(exec_.WaitGone(1));
  EXPECT_EQ(Notices(id), (std::vector<std::string>{"hs2", "close:session_protocol",
                                                   "relay:session_closed:session_protocol"}));
  // The log keeps the exact cause, noise_decrypt, while the device is told only session_protocol.
  EXPECT_EQ(logs_.Described().back(), "session closed/noise_decrypt");
}

TEST_F(FlowTest, AFailedSendToTheRelayEndsTheSessionAtItsNextFrame) {
  Start();
  const SessionID id = ID(1);
  Connect(id);
  relay_.Disconnect();
  // Refused with a close on channel 1, and sending that close is what fails.
  Transmit(id, 1, "metrics.sub", Value(Map{{"interval_ms", Value::Uint(2000)}}));
  // The failed send does not end the session by itself; this further frame makes the session
  // notice.
  Transmit(id, 0, "req", Value(Map{{"id", Value::Uint(1)}, {"m", Value("x")}, {"p", testing::kEmptyMap}}));
  ASSERT_TRUE(exec_.WaitGone(1));
  EXPECT_EQ(logs_.Described(), (std::vector<std::string>{"channel open failed/metrics_unsupported",
                                                         "session closed/noise_state"}));
}

}  // namespace
}  // namespace quorlet::node::net
