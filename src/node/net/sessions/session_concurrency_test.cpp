// Sessions under concurrent ends: detach while handshakes and requests
// run, trust changes during a handshake, and many senders on one session.
#include <gtest/gtest.h>

#include <set>

#include "node/net/sessions/testing/session_harness.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using wire::Map;
using wire::Value;

class ConcurrencyTest : public testing::SessionHarness {};

TEST_F(ConcurrencyTest, DetachDuringHandshakesAndRequestsJoinsEverything) {
  std::mutex mu;
  std::condition_variable_any cv;
  int begun = 0;
  int asked = 0;
  // Sessions 5 to 8 hang in the execution daemon's approval.
  exec_.on_begin = [&](const base::Context& ctx) -> base::Status {
    std::unique_lock lock(mu);
    const bool hang = ++begun > 4;
    cv.notify_all();
    if (hang) base::WaitFor(ctx, cv, lock, [] { return false; });
    return ctx.Err();
  };
  exec_.script.rpc = [&](const base::Context& ctx,
                         const Map&) -> base::Result<std::optional<Value>> {
    std::unique_lock lock(mu);
    ++asked;
    cv.notify_all();
    base::WaitFor(ctx, cv, lock, [] { return false; });
    Q_TRY(ctx.Err());
    return std::optional<Value>();
  };
  Start();
  for (int n = 1; n <= 4; ++n) {
    Connect(ID(n));
    for (uint64_t r = 1; r <= 8; ++r) {
      Transmit(ID(n), 0, "req",
               Value(Map{{"id", Value::Uint(r)}, {"m", Value("audit.list")}, {"p", Value(Map{})}}));
    }
  }
  for (int n = 5; n <= 8; ++n) {
    Announce(ID(n));
    Frame(ID(n), wire::kFrameHandshake1, Message1(ID(n)));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kGuard, [&] { return begun == 8 && asked == 32; }));
  }
  const size_t frames = relay_.Frames().size();
  // Frames keep arriving while the relay connection goes: requests that
  // wait for a place, until the inboxes fill and the reader waits too, and
  // frames for the sessions still in their handshake.
  std::vector<std::pair<SessionID, base::Bytes>> incoming;
  for (uint64_t r = 9; r <= 80; ++r) {
    for (int n = 1; n <= 4; ++n) {
      auto encoded =
          wire::EncodeTransportMessage(
              {0, "req",
               Value(Map{{"id", Value::Uint(r)}, {"m", Value("node.info")}, {"p", Value(Map{})}})})
              .value();
      incoming.emplace_back(ID(n), DeviceOf(ID(n)).Seal(base::AsText(encoded)).value());
    }
    incoming.emplace_back(ID(5 + r % 4), base::Bytes(32, 1));
  }
  std::jthread reader([&] {
    for (auto& [id, frame] : incoming) Frame(id, wire::kFrameTransport, std::move(frame));
  });
  Detach();
  reader.join();
  EXPECT_EQ(exec_.Live(), 0);
  EXPECT_EQ(exec_.Closes(), 4);
  EXPECT_EQ(relay_.Frames().size(), frames);
  EXPECT_TRUE(logs_.Lines().empty());
}

TEST_F(ConcurrencyTest, TrustChangesDuringAHandshakeRevokeIt) {
  base::Event in_begin;
  base::Event resume;
  std::atomic<int> calls{0};
  // The second session waits in its approval.
  exec_.on_begin = [&](const base::Context&) {
    if (++calls == 2) {
      in_begin.Set();
      (void)resume.Wait(base::Context());
    }
    return base::Ok();
  };
  Start();
  Connect(ID(1));
  Announce(ID(2));
  Frame(ID(2), wire::kFrameHandshake1, Message1(ID(2)));
  std::atomic<bool> stop{false};
  std::jthread changes([&] {
    while (!stop) manager_->TrustChanged(base::Context());
  });
  ASSERT_TRUE(in_begin.Wait(base::Context()));
  trust_.Revoke(device_.id);
  resume.Set();
  ASSERT_TRUE(exec_.WaitGone(2));
  stop = true;
  changes.join();
  EXPECT_EQ(Notices(ID(2)),
            (std::vector<std::string>{"close:revoked", "relay:session_closed:revoked"}));
  EXPECT_EQ(Notices(ID(1)),
            (std::vector<std::string>{"hs2", "close:revoked", "relay:session_closed:revoked"}));
  EXPECT_TRUE(logs_.Lines().empty());
}

TEST_F(ConcurrencyTest, EightSendersKeepTheirFramesInNonceOrder) {
  base::Event go;
  exec_.script.rpc = [&](const base::Context&,
                         const Map& request) -> base::Result<std::optional<Value>> {
    (void)go.Wait(base::Context());
    // Large replies, so that sealing and handing over take a while.
    return std::optional<Value>(
        Value(Map{{"id", *request.Find("id")}, {"pad", Value(base::Bytes(30000, 0x20))}}));
  };
  Start();
  const SessionID id = ID(1);
  Connect(id);
  for (int round = 0; round < 4; ++round) {
    for (uint64_t r = 1; r <= 8; ++r) {
      Transmit(
          id, 0, "req",
          Value(Map{{"id", Value::Uint(round * 8 + r)}, {"m", Value("x")}, {"p", Value(Map{})}}));
    }
    if (round == 0) go.Set();
  }
  std::set<uint64_t> ids;
  for (int i = 0; i < 32; ++i) {
    // Next opens the frames in the order the relay got them: any frame out
    // of nonce order would fail to open.
    auto msg = Next(id);
    ASSERT_TRUE(msg) << i;
    ids.insert(*msg->data.AsMap()->Find("id")->AsUint());
  }
  EXPECT_EQ(ids.size(), 32u);
}

}  // namespace
}  // namespace quorlet::node::net
