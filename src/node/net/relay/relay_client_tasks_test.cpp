#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "node/net/relay/testing/conn_watch.h"
#include "node/net/relay/testing/relay_client_harness.h"
#include "node/net/sessions/session.h"
#include "node/net/sessions/testing/fake_exec_sessions.h"
#include "node/net/ws/websocket_dialer.h"
#include "noisex/interfaces.h"
#include "noisex/testing/initiator.h"
#include "sig/sig.h"
#include "trust/testing/chain_builder.h"
#include "wire/close_payload.h"
#include "wire/frame.h"
#include "wire/limits.h"
#include "wire/transport.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using testing::HashOf;
using testing::HeadBytes;
using testing::RelaySide;

// Answers each check from a script and records when it was asked.
class ScriptedChecker : public VersionChecker {
 public:
  ScriptedChecker(base::Clock& clock, std::deque<base::Result<std::string>> answers)
      : clock_(clock), answers_(std::move(answers)) {}

  base::Result<std::string> Check(const base::Context&) override {
    std::lock_guard lock(mu_);
    asked_.push_back(clock_.Now());
    cv_.notify_all();
    if (answers_.empty()) return std::string();
    base::Result<std::string> answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::vector<base::WallTime> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  bool WaitAsked(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, testing::kTestWait, [&] { return asked_.size() >= n; });
  }

 private:
  base::Clock& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Result<std::string>> answers_;  // guarded by mu_
  std::vector<base::WallTime> asked_;              // guarded by mu_
};

class RelayTasksTest : public testing::RelayClientTest {
 protected:
  const std::string head_ = HashOf(testing::DeviceChain(0)[0]);

  // A client in step with the relay's head, asking `checker` for releases.
  Config InStep(ScriptedChecker* checker = nullptr) {
    Config cfg = BaseConfig();
    cfg.initial_head = head_;
    cfg.version_checker = checker;
    return cfg;
  }
};

TEST_F(RelayTasksTest, StatusGoesOutEveryInterval) {
  Start(InStep());
  RelaySide side = Connect(head_);
  auto first = side.Next();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<wire::StatusMessage>(*first));
  for (int i = 0; i < 2; ++i) {
    clock_.Advance(60s);
    auto next = side.Next();
    ASSERT_TRUE(next.has_value());
    ASSERT_TRUE(std::holds_alternative<wire::StatusMessage>(*next));
    EXPECT_FALSE(std::get<wire::StatusMessage>(*next).restricted);
  }
  // The hook runs once the status is queued, so the relay may have the
  // status before the hook ran.
  ASSERT_TRUE(WaitSentStatuses(3));
  EXPECT_EQ(SentStatuses().size(), 3u);
  StopAt(side);
}

TEST_F(RelayTasksTest, RestrictedChangeIsReportedAtOnce) {
  Config cfg = InStep();
  cfg.status_interval = 1h;
  Start(std::move(cfg));
  RelaySide side = Connect(head_);
  ASSERT_TRUE(side.Next().has_value());
  // 600 s after the sync the node is still in step; a nanosecond later not.
  clock_.Advance(600s);
  clock_.Advance(1ns);
  auto next = side.Next();
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(std::holds_alternative<wire::StatusMessage>(*next));
  EXPECT_TRUE(std::get<wire::StatusMessage>(*next).restricted);
  // A new head in step with the relay lifts it again.
  ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.head = HeadBytes(head_)}));
  auto lifted = side.Next();
  ASSERT_TRUE(lifted.has_value());
  EXPECT_FALSE(std::get<wire::StatusMessage>(*lifted).restricted);
  StopAt(side);
}

TEST_F(RelayTasksTest, ReleaseCheckAtOnceThenDaily) {
  ScriptedChecker checker(clock_, {std::string("v2.0.0"), std::string("")});
  Start(InStep(&checker));
  const base::WallTime t0 = clock_.Now();
  RelaySide side = Connect(head_);
  ASSERT_TRUE(checker.WaitAsked(1));
  ASSERT_TRUE(clock_.WaitForTimers(1));  // the wait for the next check
  EXPECT_EQ(client_->HandshakeStatus().latest_version, "v2.0.0");
  clock_.Advance(24h);
  ASSERT_TRUE(checker.WaitAsked(2));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // An empty tag leaves the latest version.
  EXPECT_EQ(client_->HandshakeStatus().latest_version, "v2.0.0");
  EXPECT_EQ(checker.Asked(), (std::vector<base::WallTime>{t0, t0 + 24h}));
  StopAt(side);
}

TEST_F(RelayTasksTest, FailedReleaseCheckIsRetriedAfterFiveMinutes) {
  ScriptedChecker checker(clock_, {base::Fail(base::Error("fetch latest release: offline")),
                                   std::string("v2.1.0")});
  Start(InStep(&checker));
  const base::WallTime t0 = clock_.Now();
  RelaySide side = Connect(head_);
  ASSERT_TRUE(checker.WaitAsked(1));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(5min);
  ASSERT_TRUE(checker.WaitAsked(2));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_EQ(checker.Asked(), (std::vector<base::WallTime>{t0, t0 + 5min}));
  EXPECT_EQ(client_->HandshakeStatus().latest_version, "v2.1.0");
  StopAt(side);
}

// The time of the last successful check outlives the connection, and the
// day is counted on the steady clock: neither a check made with the wall
// clock years ahead and then corrected, nor a step of the wall clock a day
// on, moves the next one.
TEST_F(RelayTasksTest, ReleaseCheckTimingSurvivesReconnection) {
  struct Case {
    std::string name;
    base::Duration ahead_at_check;  // of the wall clock, at the first check
    base::Duration ahead_after;     // from the reconnection on
  };
  const Case cases[] = {
      {"no step", 0s, 0s},
      {"checked three years ahead, then corrected", std::chrono::years(3), 0s},
      {"stepped 25 h on after the check", 0s, 25h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChecker checker(clock_, {std::string("v2.0.0"), std::string("v2.0.1")});
    const base::WallTime t0 = clock_.Now();
    clock_.SetWall(t0 + c.ahead_at_check);
    Start(InStep(&checker));
    {
      RelaySide side = Connect(head_);
      ASSERT_TRUE(checker.WaitAsked(1));
      ASSERT_TRUE(clock_.WaitForTimers(1));
      clock_.Advance(23h);
      ASSERT_TRUE(side.Next().has_value());
    }  // the relay goes away
    ASSERT_TRUE(WaitDelays(1));
    clock_.SetWall(t0 + 23h + c.ahead_after);
    RelaySide side = Connect(head_);
    // Serving (the handshake's read limits are gone): the one timer left is
    // the wait for the next check.
    ASSERT_TRUE(side.Next().has_value());
    ASSERT_TRUE(clock_.WaitForTimers(1));
    EXPECT_EQ(checker.Asked().size(), 1u);
    EXPECT_EQ(clock_.UntilNextTimer(), std::optional<base::Duration>(1h));
    clock_.Advance(1h);
    EXPECT_TRUE(checker.WaitAsked(2));
    EXPECT_EQ(checker.Asked(), (std::vector<base::WallTime>{t0 + c.ahead_at_check,
                                                            t0 + 24h + c.ahead_after}));
    StopAt(side);
    ClearRecords();
  }
}

TEST_F(RelayTasksTest, MessageOverTheLimitEndsTheConnection) {
  Start(InStep());
  {
    RelaySide side = Connect(head_);
    ASSERT_TRUE(side.Next().has_value());
    // A message of exactly the limit is read (and, not being a frame of
    // any session, dropped).
    ASSERT_TRUE(side.SendRaw(MessageType::kBinary, base::Bytes(wire::kMaxFrameSize, 0x01)));
    ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.head = HeadBytes(std::string(43, 'A'))}));
    EXPECT_EQ(side.NextOf<wire::TrustFetchMessage>()->from_seq, 1u);
    ASSERT_TRUE(side.SendRaw(MessageType::kBinary, base::Bytes(wire::kMaxFrameSize + 1, 0x01)));
    std::optional<testing::CloseFrame> close = side.AwaitClose();
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->code, 1009);
  }
  ASSERT_TRUE(WaitLogs("relay connection failed", 1));
  nlohmann::json failed = LogsOf("relay connection failed")[0];
  EXPECT_EQ(failed["stage"], "session");
  EXPECT_EQ(failed["kind"], "internal");
  ASSERT_TRUE(WaitDelays(1));
  RelaySide again = Accept();
  ASSERT_TRUE(AwaitChallengeRead());
  StopAt(again);
}

// A relay that stops reading, and so answering pings, on a link that still
// stands is left a bound after the node's first unanswered ping, whatever
// it still sends: the end is logged, state.json says the node is offline,
// and the client backs off and dials again.
TEST_F(RelayTasksTest, UnansweringRelayIsLeftAndRedialled) {
  struct Case {
    std::string name;
    // What the relay still sends, 30 s and 60 s into the connection.
    std::function<base::Status(testing::RelayPeer&, const base::Context&)> send;
  };
  const Case cases[] = {
      {"silent", nullptr},
      {"pings", [](testing::RelayPeer& peer, const base::Context& ctx) {
         return peer.Ping(ctx, "relay");
       }},
  };
  for (const Case& c : cases) {
    Config cfg = InStep();
    cfg.state_path = dir_.Join("state.json");
    testing::ConnWatch watch(clock_);
    cfg.dialer = watch.Dialer();
    Start(std::move(cfg));
    {
      RelaySide side = Connect(head_);
      ASSERT_TRUE(side.Next().has_value()) << c.name;
      EXPECT_TRUE(SavedState()->connected) << c.name;
      // The node asks for what it lacks, then reads on.
      ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.head = HeadBytes(std::string(43, 'A'))}));
      ASSERT_TRUE(side.NextOf<wire::TrustFetchMessage>().has_value()) << c.name;
      ASSERT_TRUE(watch.WaitReading()) << c.name;
      // From here on the relay reads nothing.
      auto [ctx, cancel] = base::WithTimeout(base::Context(), testing::kTestWait);
      for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(watch.WaitNoWrite()) << c.name;
        clock_.Advance(15s);
        if (i == 3) {
          // The ping is out: the keep-alive set its first timer since the
          // dial, for the answer.
          ASSERT_TRUE(watch.WaitKeepAliveTimers(1)) << c.name;
        }
        if ((i == 2 || i == 4) && c.send) {
          base::Status sent = c.send(side.Peer(), ctx);
          ASSERT_TRUE(sent) << c.name << ": " << sent.error().Text();
        }
      }
      ASSERT_TRUE(WaitLogs("relay connection failed", 1)) << c.name;
    }
    nlohmann::json failed = LogsOf("relay connection failed")[0];
    EXPECT_EQ(failed["stage"], "session") << c.name;
    EXPECT_EQ(failed["kind"], "timeout") << c.name;
    EXPECT_EQ(failed["error_type"], "errno") << c.name;
    std::optional<State> saved = SavedState();
    ASSERT_TRUE(saved.has_value()) << c.name;
    EXPECT_FALSE(saved->connected) << c.name;
    EXPECT_TRUE(saved->connection_known) << c.name;
    ASSERT_TRUE(WaitDelays(1)) << c.name;
    EXPECT_EQ(Delays(), (std::vector<base::Duration>{1s})) << c.name;
    RelaySide again = Accept();
    // The wait for the challenge, beside the new connection's keep-alive.
    ASSERT_TRUE(clock_.WaitForTimers(2)) << c.name;
    StopAt(again);
    ClearRecords();
  }
}

// Cancellation closes the connection and joins every task of it, with the
// reader, writer, reporter and release check all running.
TEST_F(RelayTasksTest, CancellationClosesAndJoins) {
  ScriptedChecker checker(clock_, {std::string("v2.0.0")});
  Config cfg = InStep(&checker);
  cfg.state_path = dir_.Join("state.json");
  Start(std::move(cfg));
  RelaySide side = Connect(head_);
  ASSERT_TRUE(side.Next().has_value());
  ASSERT_TRUE(checker.WaitAsked(1));
  EXPECT_TRUE(SavedState()->connected);
  EXPECT_TRUE(base::Is(StopAt(side).error(), base::kCanceled));
  EXPECT_TRUE(LogsOf("relay connection failed").empty());
  EXPECT_TRUE(Delays().empty());
  EXPECT_FALSE(SavedState()->connected);
}

TEST_F(RelayTasksTest, ConfigurationIsChecked) {
  struct Case {
    std::string name;
    std::function<void(Config&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"relay", [](Config& c) { c.relay_url.clear(); }, "net: missing RelayURL"},
      {"keys", [](Config& c) { c.node_keys.reset(); }, "net: missing NodeKeys"},
      {"exec", [](Config& c) { c.exec_client = nullptr; }, "net: missing ExecClient"},
      {"relay first",
       [](Config& c) {
         c.relay_url.clear();
         c.exec_client = nullptr;
       },
       "net: missing RelayURL"},
      {"sessions", [](Config& c) { c.sessions = SessionConfig{}; },
       "net: incomplete session configuration"},
  };
  for (const Case& c : cases) {
    Config cfg = BaseConfig();
    c.change(cfg);
    auto client = New(std::move(cfg));
    ASSERT_FALSE(client.has_value()) << c.name;
    EXPECT_EQ(client.error().Text(), c.error) << c.name;
  }
}

// A device session through the relay client: announced, opened with
// message 1, answered with the node's facts, then revoked by a trust entry
// from the relay.
class RelaySessionTest : public RelayTasksTest {
 protected:
  RelaySessionTest() {
    using trust::testing::TestKey;
    const TestKey root = TestKey::FromLabel("root");
    device_key_ = TestKey::FromLabel("device-0");
    trust::testing::ChainBuilder b("ws_1");
    b.Genesis(root, TestKey::FromLabel("recovery"));
    b.Advance(10s);
    b.AddDevice(trust::testing::ByDevice(root), device_key_);
    b.Advance(10s);
    b.RevokeDevice(trust::testing::ByDevice(root), device_key_);
    lines_ = b.Lines();
    exec_chain_ = testing::Replay(lines_, 2, clock_);
    copy_chain_ = testing::Replay(lines_, 2, clock_);
    copy_ = std::make_unique<ChainApplier>(*copy_chain_);
    reader_ = std::make_unique<noisex::TrustReaderOf<trust::Chain>>(*copy_chain_);
    exec_.SetChain(exec_chain_.get());
  }

  // The base config with the node at the copy's trust head, serving
  // device sessions.
  Config SessionsConfig() {
    Config cfg = BaseConfig();
    cfg.initial_seq = 1;
    cfg.initial_head = HashOf(lines_[1]);
    cfg.trust_copy = copy_.get();
    cfg.sessions = SessionConfig{.trust = reader_.get(), .exec = &exec_sessions_};
    return cfg;
  }

  // Frames other than control frames, and control messages other than status.
  struct Seen {
    std::vector<wire::NodeFrame> frames;
    std::vector<wire::ControlMessage> controls;
  };
  bool ReadUntil(RelaySide& side, Seen& seen, const std::function<bool(const Seen&)>& done) {
    while (!done(seen)) {
      base::Result<Message> msg = side.ReadMessage();
      if (!msg) return false;
      if (!msg->data.empty() && msg->data[0] == wire::kControlFrameByte) {
        auto control = wire::DecodeControlFrame(msg->data);
        if (control && !std::holds_alternative<wire::StatusMessage>(*control)) {
          seen.controls.push_back(std::move(*control));
        }
      } else if (auto frame = wire::DecodeNodeFrame(msg->data)) {
        seen.frames.push_back(std::move(*frame));
      }
    }
    return true;
  }

  // Announces a session for the test device and sends its message 1.
  std::unique_ptr<noisex::testing::Initiator> OpenSession(RelaySide& side,
                                                          const std::array<uint8_t, 16>& sid) {
    if (!side.Send(wire::SessionOpenMessage{.sid = base::Bytes(sid.begin(), sid.end()),
                                            .device_id = device_key_.device_id})) {
      return nullptr;
    }
    auto device = noisex::testing::TestDeviceFromSeeds(device_key_.seed, device_key_.x25519_private);
    if (!device) return nullptr;
    auto initiator = noisex::testing::Initiator::New(*device, keys_->node_id, keys_->public_x25519,
                                                     sig::Encode(sid));
    if (!initiator) return nullptr;
    auto message1 = (*initiator)->WriteOpen(clock_.Now());
    if (!message1) return nullptr;
    auto frame1 =
        wire::EncodeNodeFrame({.type = wire::kFrameHandshake1, .sid = sid, .payload = *message1});
    if (!frame1 || !side.SendRaw(MessageType::kBinary, *frame1)) return nullptr;
    return std::move(*initiator);
  }

  trust::testing::TestKey device_key_;
  std::vector<std::string> lines_;
  std::unique_ptr<trust::Chain> exec_chain_, copy_chain_;
  std::unique_ptr<ChainApplier> copy_;
  std::unique_ptr<noisex::TrustReaderOf<trust::Chain>> reader_;
  testing::FakeExecSessions exec_sessions_;
};

TEST_F(RelaySessionTest, HandshakeCarriesTheNodesFactsAndRevocationEndsIt) {
  Config cfg = SessionsConfig();
  cfg.version = "v1.5.0";
  Start(std::move(cfg));
  RelaySide side = Accept();
  wire::AuthOKMessage ok = testing::AuthOK(HashOf(lines_[1]));
  ok.latest_version = "v1.6.0";
  ASSERT_TRUE(side.Authenticate(clock_.Now(), ok));

  std::array<uint8_t, 16> sid;
  sid.fill(0x42);
  std::unique_ptr<noisex::testing::Initiator> initiator = OpenSession(side, sid);
  ASSERT_TRUE(initiator);

  Seen seen;
  ASSERT_TRUE(ReadUntil(side, seen, [](const Seen& s) { return !s.frames.empty(); }));
  ASSERT_EQ(seen.frames[0].type, wire::kFrameHandshake2);
  EXPECT_EQ(seen.frames[0].sid, sid);
  auto payload = initiator->ReadMessage2(seen.frames[0].payload);
  ASSERT_TRUE(payload.has_value()) << payload.error().Text();
  nlohmann::json status = nlohmann::json::parse(base::AsText(*payload));
  EXPECT_EQ(status["trust_seq"], 1);
  EXPECT_EQ(status["trust_head"], HashOf(lines_[1]));
  EXPECT_EQ(status["restricted"], false);
  EXPECT_EQ(status["forked"], false);
  EXPECT_EQ(status["version"], "v1.5.0");
  EXPECT_EQ(status["latest_version"], "v1.6.0");

  // The relay revokes the device: the session ends, told to both sides.
  ASSERT_TRUE(side.Send(wire::TrustAppendMessage{.entries = {lines_[2]}}));
  ASSERT_TRUE(ReadUntil(side, seen, [](const Seen& s) {
    return s.frames.size() >= 2 && !s.controls.empty();
  }));
  ASSERT_EQ(seen.frames[1].type, wire::kFrameClose);
  EXPECT_EQ(wire::DecodeClosePayload(seen.frames[1].payload).value().code, "revoked");
  const auto& closed = std::get<wire::SessionClosedMessage>(seen.controls[0]);
  EXPECT_EQ(closed.sid, base::Bytes(sid.begin(), sid.end()));
  EXPECT_EQ(closed.code, "revoked");
  EXPECT_EQ(client_->HandshakeStatus().trust_seq, 2u);
  EXPECT_TRUE(exec_sessions_.WaitGone(1));
  StopAt(side);
}

// An execution daemon that stalls holds up the requests waiting on it and,
// once the session's inbox is full, the relay reader, which then leaves the
// relay's answers to the node's pings unread. None of that ends the link:
// the node keeps it until the daemon answers again, and every request then
// gets its reply.
TEST_F(RelaySessionTest, StalledExecDaemonHoldsUpItsRequestsButNotTheLink) {
  base::Event answering;
  base::Chan<bool> waiting(128);
  exec_sessions_.script.rpc =
      [&](const base::Context& ctx,
          const wire::Map&) -> base::Result<std::optional<wire::Value>> {
    waiting.TrySend(true);
    Q_TRY(answering.Wait(ctx));
    return std::optional<wire::Value>(wire::Value("ok"));
  };
  Config cfg = SessionsConfig();
  testing::ConnWatch watch(clock_);
  cfg.dialer = watch.Dialer();
  Start(std::move(cfg));
  RelaySide side = Accept();
  ASSERT_TRUE(side.Authenticate(clock_.Now(), testing::AuthOK(HashOf(lines_[1]))));

  std::array<uint8_t, 16> sid;
  sid.fill(0x43);
  std::unique_ptr<noisex::testing::Initiator> initiator = OpenSession(side, sid);
  ASSERT_TRUE(initiator);
  Seen seen;
  ASSERT_TRUE(ReadUntil(side, seen, [](const Seen& s) { return !s.frames.empty(); }));
  ASSERT_TRUE(initiator->ReadMessage2(seen.frames[0].payload).has_value());

  // More requests than the session's eight places and its inbox take: the
  // relay reader stops at the inbox, before the trust head behind them.
  constexpr uint64_t kRequests = 90;
  for (uint64_t id = 1; id <= kRequests; ++id) {
    auto plain = wire::EncodeTransportMessage(
        {.channel = 0,
         .type = std::string(wire::kTransportReq),
         .data = wire::Map{{"id", wire::Value::Uint(id)},
                           {"m", wire::Value(std::string("node.info"))},
                           {"p", wire::Value::Null()}}});
    ASSERT_TRUE(plain.has_value());
    auto sealed = initiator->Seal(base::AsText(*plain));
    ASSERT_TRUE(sealed.has_value());
    ASSERT_TRUE(side.SendRaw(
        MessageType::kBinary,
        wire::EncodeNodeFrame({.type = wire::kFrameTransport, .sid = sid, .payload = *sealed})
            .value()));
  }
  ASSERT_TRUE(side.Send(wire::TrustHeadMessage{.head = HeadBytes(std::string(43, 'A'))}));
  auto [ctx, cancel] = base::WithTimeout(base::Context(), testing::kTestWait);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(waiting.Recv(ctx).has_value());
  // Eight requests at the daemon, the ninth in the session's hand, a full
  // inbox, and the frame after it waiting for room in the reader's.
  ASSERT_TRUE(watch.WaitReaderHeldAfter(kMaxRequests + 1 + kInboxFrames + 1));

  // The relay reads on and answers the node's ping; four bounds pass, in
  // steps shorter than one, so that no write of the node is caught in flight.
  bool fetched = false;
  std::jthread relay([&] {
    ReadUntil(side, seen, [&](const Seen& s) {
      for (const wire::ControlMessage& m : s.controls) {
        fetched = fetched || std::holds_alternative<wire::TrustFetchMessage>(m);
      }
      return fetched && s.frames.size() > kRequests;
    });
  });
  const auto step = kWebSocketStallTimeout / 3;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(watch.WaitNoWrite());
    clock_.Advance(step);
    if (i == 2) {
      ASSERT_TRUE(side.Peer().AwaitPings(ctx, 1));
    }
  }
  EXPECT_TRUE(LogsOf("relay connection failed").empty());

  answering.Set();
  relay.join();
  ASSERT_TRUE(fetched);
  std::vector<uint64_t> answered;
  for (size_t i = 1; i < seen.frames.size(); ++i) {
    ASSERT_EQ(seen.frames[i].type, wire::kFrameTransport);
    auto plain = initiator->Open(seen.frames[i].payload);
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    auto res = wire::DecodeTransportMessage(base::AsBytes(*plain));
    ASSERT_TRUE(res.has_value());
    ASSERT_EQ(res->type, "res");
    const wire::Map* reply = res->data.AsMap();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Find("ok")->AsBool(), true);
    answered.push_back(reply->Find("id")->AsUint().value_or(0));
  }
  std::sort(answered.begin(), answered.end());
  std::vector<uint64_t> all(kRequests);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(answered, all);
  EXPECT_TRUE(LogsOf("relay connection failed").empty());
  StopAt(side);
}

}  // namespace
}  // namespace quorlet::node::net
