/*
 * Plays the relay's side of the connection by script and checks how the client upgrades, answers
 * the challenge, and reacts to refusals, malformed frames, silence and closes. A test starts the
 * client, accepts its connection as a RelaySide, sends a challenge and an answer, then reads back
 * what the client sent, logged, saved and waited. Time comes from the fixture's clock, so time
 * limits are reached by advancing it. Logs and delays pile up in the fixture, so loops over
 * several cases clear them before the next pass.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/time.h"
#include "node/net/relay/testing/relay_client_harness.h"
#include "node/net/relay/relay_errors.h"
#include "node/net/ws/testing/test_pki.h"
#include "node/net/ws/websocket_dialer.h"
#include "sig/sig.h"
#include "version/version.h"
#include "wire/cbor.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

using namespace std::chrono_literals;
using testing::AuthOK;
using testing::RelaySide;

class RelayAuthTest : public testing::RelayClientTest {};

// Built once and shared, because the certificate the relay presents and the root the dialer trusts
// must come from the same set. A failure aborts, since gtest's ASSERT macros cannot be used in a
// function that returns a value.
const testing::TestPKI& PKI() {
  static const testing::TestPKI pki = [] {
    auto made = testing::MakeTestPKI({"localhost"}, {});
    if (!made) std::abort();
    return *made;
  }();
  return pki;
}

// The raw challenge map, so that a protocol list without 1 can be sent.
base::Bytes RawChallenge(std::vector<uint64_t> proto) {
  wire::List list;
  for (uint64_t p : proto) list.push_back(wire::Value::Uint(p));
  wire::Map m{{"t", "challenge"},
              {"nonce", wire::Value(base::Bytes(32, 7))},
              {"server_time", wire::Value::Uint(1)},
              {"proto", wire::Value(std::move(list))}};
  // The control byte goes ahead of the CBOR body; CheckAuth skips the same byte before it decodes.
  base::Bytes frame{wire::kControlFrameByte};
  base::Bytes body = wire::EncodeCBOR(wire::Value(std::move(m)), 0).value();
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// Checks the client's answer twice: first as a raw map, for the order of the keys on the wire,
// then decoded, for the values and the signature. A failed ASSERT leaves only this helper, so the
// calling test carries on after it.
void CheckAuth(const Message& raw, const NodeKeys& keys, base::WallTime now,
               base::ByteView nonce) {
  ASSERT_EQ(raw.type, MessageType::kBinary);
  ASSERT_FALSE(raw.data.empty());
  ASSERT_EQ(raw.data[0], wire::kControlFrameByte);
  auto map = wire::DecodeCBOR(base::ByteView(raw.data).subspan(1), 0);
  ASSERT_TRUE(map.has_value()) << map.error().Text();
  std::vector<std::string> keys_in_order;
  for (const auto& entry : *map->AsMap()) keys_in_order.push_back(entry.key);
  // Shorter keys come first and keys of equal length go alphabetically: "t", "ts", "sig", then
  // "nonce" before "proto", then "node_id" before "version".
  EXPECT_EQ(keys_in_order, (std::vector<std::string>{"t", "ts", "sig", "nonce", "proto",
                                                     "node_id", "version"}));

  auto decoded = wire::DecodeControlFrame(raw.data);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  const auto& auth = std::get<wire::NodeAuthMessage>(*decoded);
  EXPECT_EQ(auth.node_id, keys.node_id);
  EXPECT_EQ(auth.ts, static_cast<uint64_t>(base::UnixMillis(now)));
  EXPECT_EQ(auth.nonce, base::Bytes(nonce.begin(), nonce.end()));
  EXPECT_EQ(auth.proto, 1u);
  EXPECT_EQ(auth.version, version::ReleaseVersion());
  // The relay rebuilds the signed object from the node ID, the nonce and
  // the whole seconds of the milliseconds sent.
  const std::string ts = base::FormatRFC3339Seconds(base::FromUnixSeconds(
      static_cast<int64_t>(auth.ts / 1000)));
  // Spelled out by hand, with the keys in alphabetical order and no spaces, so that the check does
  // not lean on the client's own way of building the object. A ts of 1500 ms is signed as second
  // 1, while the message still carries 1500.
  const std::string object = R"({"node_id":")" + keys.node_id + R"(","nonce":")" +
                             sig::Encode(nonce) + R"(","ts":")" + ts + R"("})";
  EXPECT_TRUE(sig::Verify("node-auth", object, keys.public_ed25519, sig::Encode(auth.sig)));
}

TEST_F(RelayAuthTest, UpgradeAndAuthOverWsAndWss) {
  const std::string head = base::EncodeBase64URL(base::Bytes(32, 0xbb));
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    std::unique_ptr<testing::TestRelay> relay;
    Config cfg = BaseConfig();
    cfg.version = "v9.9.9";  // the status carries it, "auth" the release version
    cfg.initial_head = head;
    cfg.initial_seq = 4;
    if (tls) {
      auto started =
          testing::TestRelay::Start({.cert_pem = PKI().cert_pem, .key_pem = PKI().key_pem});
      ASSERT_TRUE(started.has_value());
      relay = std::move(*started);
      cfg.relay_url = relay->URL("localhost");
      // The test authority is not among the system's roots, so the dialer has to be given it, and
      // the URL names localhost because that is the name the certificate was made for.
      cfg.dialer = [](const base::Context& ctx, const std::string& address) {
        return DialWebSocket(ctx, address, DialOptions{.extra_roots_pem = PKI().ca_pem});
      };
    }
    Start(std::move(cfg));
    auto [ctx, cancel] = base::WithTimeout(base::Context(), testing::kTestWait);
    // The plain pass uses the fixture's relay, the TLS pass the one started above.
    auto peer = (tls ? relay.get() : relay_.get())->Accept(ctx);
    ASSERT_TRUE(peer.has_value()) << peer.error().Text();
    RelaySide side(std::move(*peer));

    std::vector<std::string> names;
    for (const auto& [name, value] : side.Request().headers) names.push_back(name);
    // The list pins both the set of headers and their order; the check of the last value for "13"
    // relies on Sec-WebSocket-Version coming last.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Upgrade", "Connection",
                                               "Sec-WebSocket-Key", "Sec-WebSocket-Version"}));
    EXPECT_EQ(side.Request().headers.back().second, "13");
    EXPECT_EQ(side.Path(), "/v1/node");
    // The server name comes from the TLS handshake, so a plain connection has none.
    EXPECT_EQ(side.Peer().ServerName(), tls ? "localhost" : "");

    // The relay's clock is set 1500 ms behind the node's, which the status below must report as a
    // skew of +1500: node time less relay time.
    const base::WallTime server_now = clock_.Now() - 1500ms;
    side.nonce = base::Bytes(32, 0x5a);
    // Version 1 is offered second, so the client must search the list and not just take its first
    // entry; CheckAuth expects it to answer with 1.
    ASSERT_TRUE(side.Send(wire::ChallengeMessage{
        .nonce = side.nonce,
        .server_time = static_cast<uint64_t>(base::UnixMillis(server_now)),
        .proto = {2, 1}}));
    auto raw = side.ReadMessage();
    ASSERT_TRUE(raw.has_value()) << raw.error().Text();
    CheckAuth(*raw, *keys_, clock_.Now(), side.nonce);

    // The relay's head is the node's: a sync, then an unrestricted status.
    ASSERT_TRUE(side.Send(AuthOK(head)));
    auto status = side.Next();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(std::get<wire::StatusMessage>(*status),
              (wire::StatusMessage{"v9.9.9", 1500, false, false}));
    EXPECT_EQ(exec_.Synced().back(), clock_.Now());
    // The exec fake outlives the pass, so its syncs add up: one after ws, two after wss.
    EXPECT_EQ(exec_.Synced().size(), tls ? 2u : 1u);
    // A cancelled run ends with kCanceled and must not be logged as a failed connection.
    EXPECT_TRUE(base::Is(StopAt(side).error(), base::kCanceled));
    EXPECT_TRUE(LogsOf("relay connection failed").empty());
  }
}

// Every attempt that fails before serving is logged, backs off and moves on
// to the next address.
TEST_F(RelayAuthTest, FailedAttemptsBackOffAndRotate) {
  struct Case {
    std::string name;
    std::function<void(RelaySide&)> relay;
    std::string stage;
    // Looked up as "code" in the log line when the stage is "auth", otherwise as "kind".
    std::string kind_or_code;
  };
  // Only an explicit refusal from the relay counts as stage "auth"; bad frames, messages out of
  // turn and closes are all stage "session", even when they arrive in place of the answer to
  // "auth".
  const Case cases[] = {
      {"text challenge",
       [](RelaySide& r) { r.SendRaw(MessageType::kText, base::AsBytes("challenge")); }, "session",
       "invalid_frame"},
      {"protocol 2 only", [](RelaySide& r) { r.SendRaw(MessageType::kBinary, RawChallenge({2})); },
       "session", "proto"},
      {"auth_ok before the challenge", [](RelaySide& r) { r.Send(AuthOK()); }, "session",
       "unexpected_message"},
      {"undecodable challenge",
       [](RelaySide& r) { r.SendRaw(MessageType::kBinary, base::Bytes{0x10, 0xff}); }, "session",
       "internal"},
      {"text answer",
       [this](RelaySide& r) {
         r.Challenge(clock_.Now());
         r.SendRaw(MessageType::kText, base::AsBytes("ok"));
       },
       "session", "invalid_frame"},
      {"status instead of the answer",
       [this](RelaySide& r) {
         r.Challenge(clock_.Now());
         r.Send(wire::StatusMessage{.version = "x"});
       },
       "session", "unexpected_message"},
      {"clock refusal",
       [this](RelaySide& r) {
         r.Challenge(clock_.Now());
         r.Send(wire::AuthFailMessage{.code = "clock"});
       },
       "auth", "clock"},
      {"closed by the relay",
       [this](RelaySide& r) {
         r.Challenge(clock_.Now());
         auto [ctx, cancel] = base::WithTimeout(base::Context(), testing::kTestWait);
         EXPECT_TRUE(r.Peer().Close(ctx, 1001, "going away"));
       },
       "session", "closed_1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.backoff = NewBackoff();  // the system's random jitter
    cfg.central_addrs = {relay_->URL("127.0.0.1", "/a"), relay_->URL("127.0.0.1", "/b")};
    const std::string first = cfg.central_addrs[0];
    Start(std::move(cfg));
    {
      RelaySide a = Accept();
      EXPECT_EQ(a.Path(), "/a");
      c.relay(a);
      // The client answers a close of the relay's own with the same frame.
      if (c.kind_or_code != "closed_1001") a.ExpectClose();
      ASSERT_TRUE(WaitDelays(1));
      RelaySide b = Accept();
      EXPECT_EQ(b.Path(), "/b");
      // Stopping only once the client is waiting for the second challenge makes the cancellation
      // land at a known point.
      ASSERT_TRUE(AwaitChallengeRead());
      EXPECT_TRUE(base::Is(StopAt(b).error(), base::kCanceled));
    }
    const base::Duration delay = Delays().at(0);
    // The first delay is 1 s, and the jitter may move it by up to a fifth either way, hence 800 to
    // 1200 ms.
    EXPECT_GE(delay, 800ms);
    EXPECT_LE(delay, 1200ms);
    std::vector<nlohmann::json> failed = LogsOf("relay connection failed");
    ASSERT_GE(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"], "WARN");
    EXPECT_EQ(failed[0]["addr"], first);
    EXPECT_EQ(failed[0]["stage"], c.stage);
    EXPECT_EQ(failed[0][c.stage == "auth" ? "code" : "kind"], c.kind_or_code);
    if (c.stage == "session") {
      EXPECT_TRUE(failed[0].contains("error_type"));
    }
    // Without this the next case would find this case's delay and log line at index 0.
    ClearRecords();
  }
}

TEST_F(RelayAuthTest, TerminalRefusalsEndRun) {
  // Both passes use the same state path. "removed" goes first, so its check that no state was
  // saved cannot meet the file that "key_expired" writes.
  for (const std::string code : {"removed", "key_expired"}) {
    SCOPED_TRACE(code);
    Config cfg = BaseConfig();
    cfg.state_path = dir_.Join("state.json");
    Start(std::move(cfg));
    RelaySide side = Accept();
    ASSERT_TRUE(side.Challenge(clock_.Now()).has_value());
    ASSERT_TRUE(side.Send(wire::AuthFailMessage{.code = code}));
    side.ExpectClose();
    // Nothing cancels the client here: Run has to return by itself.
    std::optional<base::Status> result = WaitRun();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    std::optional<AuthError> refusal = AuthError::Find(result->error());
    ASSERT_TRUE(refusal.has_value()) << result->error().Text();
    EXPECT_EQ(refusal->code, code);
    EXPECT_TRUE(refusal->terminal);
    EXPECT_EQ(result->error().Text(), "relay auth failed: " + code);
    // No delay was asked for, so the client gave up without backing off first.
    EXPECT_TRUE(Delays().empty());
    std::vector<nlohmann::json> failed = LogsOf("relay connection failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["stage"], "auth");
    EXPECT_EQ(failed[0]["code"], code);

    std::optional<State> saved = SavedState();
    if (code == "key_expired") {
      ASSERT_TRUE(saved.has_value());
      EXPECT_TRUE(saved->key_expired);
      EXPECT_FALSE(saved->connected);
      EXPECT_TRUE(saved->connection_known);
      EXPECT_EQ(saved->node_id, keys_->node_id);
    } else {
      EXPECT_FALSE(saved.has_value());
    }
    // Run has already ended, so there is no StopAt; the old client is destroyed before the next
    // pass starts another.
    client_.reset();
    ClearRecords();
  }
}

// A relay that stops answering is left once each read's time is up.
TEST_F(RelayAuthTest, SilentRelayIsLeftAfterTheTimeLimit) {
  // The first pass lets the wait for the challenge run out, the second the wait for the answer to
  // "auth".
  for (bool answer_challenge : {false, true}) {
    SCOPED_TRACE(answer_challenge ? "no answer to auth" : "no challenge");
    Config cfg = BaseConfig();
    cfg.central_addrs = {relay_->URL("127.0.0.1", "/a"), relay_->URL("127.0.0.1", "/b")};
    Start(std::move(cfg));
    RelaySide a = Accept();
    if (answer_challenge) {
      ASSERT_TRUE(a.Challenge(clock_.Now()).has_value());
    }
    // The timer must exist before the clock moves. Set after the advance, it would count its 30 s
    // from the later time and not fire.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    clock_.Advance(kRelayAuthReadTimeout - 1ns);
    clock_.Advance(1ns);
    a.ExpectClose();
    ASSERT_TRUE(WaitDelays(1));
    RelaySide b = Accept();
    EXPECT_EQ(b.Path(), "/b");
    ASSERT_TRUE(AwaitChallengeRead());
    EXPECT_TRUE(base::Is(StopAt(b).error(), base::kCanceled));
    std::vector<nlohmann::json> failed = LogsOf("relay connection failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["stage"], "session");
    EXPECT_EQ(failed[0]["kind"], "timeout");
    // "context" marks an end by the read's own deadline, not by an error of the socket.
    EXPECT_EQ(failed[0]["error_type"], "context");
    ClearRecords();
  }
}

TEST_F(RelayAuthTest, RotationAndAdvertisedAddresses) {
  Config cfg = BaseConfig();
  const std::string a = relay_->URL("127.0.0.1", "/a");
  const std::string b = relay_->URL("127.0.0.1", "/b");
  const std::string c = relay_->URL("127.0.0.1", "/c");
  cfg.central_addrs = {a, b};
  cfg.state_path = dir_.Join("state.json");
  Start(std::move(cfg));
  // Two refusals use up /a and /b, so the third dial below wraps round to /a.
  for (const std::string path : {"/a", "/b"}) {
    RelaySide side = Accept();
    EXPECT_EQ(side.Path(), path);
    ASSERT_TRUE(side.Challenge(clock_.Now()).has_value());
    ASSERT_TRUE(side.Send(wire::AuthFailMessage{.code = "clock"}));
    side.ExpectClose();
  }
  {
    RelaySide side = Accept();
    EXPECT_EQ(side.Path(), "/a");
    wire::AuthOKMessage ok = AuthOK();
    // The relay may not hand out a redirect or a second scheme.
    ok.central_addrs = {c, "evil.example.com/x", "user@evil.example.com"};
    ASSERT_TRUE(side.Authenticate(clock_.Now(), ok));
    ASSERT_TRUE(WaitLogs("central addresses updated", 1));
    // Of the three advertised entries only c is accepted. The address in use, a, is kept behind
    // it, and b, neither advertised nor in use, is dropped.
    EXPECT_EQ(LogsOf("central addresses updated")[0]["central_addrs"],
              nlohmann::json({c, a}));
    // The state is read only after the first status went out; the checks below count on the save
    // having been made by then.
    ASSERT_TRUE(WaitSentStatuses(1));
    std::optional<State> saved = SavedState();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->central_addrs, (std::vector<std::string>{c, a}));
    EXPECT_TRUE(saved->connected);
  }
  RelaySide next = Accept();
  // The relay's side went away with the block above, and the redial starts at the head of the new
  // list, not at /b.
  EXPECT_EQ(next.Path(), "/c");
  std::vector<nlohmann::json> connected = LogsOf("relay connected");
  // The two refused attempts do not count as connected; only the authenticated one is logged,
  // under the address that was dialled.
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0]["addr"], a);
  EXPECT_EQ(connected[0]["level"], "INFO");
  // By the time the next connection is accepted, the end of the last one must already be saved.
  EXPECT_FALSE(SavedState()->connected);
  ASSERT_TRUE(AwaitChallengeRead());
  StopAt(next);
}

// With no central addresses configured, each dial falls back to the relay URL. The code
// "unknown_node" is not terminal, so the client keeps trying.
TEST_F(RelayAuthTest, EmptyListDialsTheRelayURL) {
  Start(BaseConfig());
  for (int i = 0; i < 3; ++i) {
    RelaySide side = Accept();
    EXPECT_EQ(side.Path(), "/v1/node");
    ASSERT_TRUE(side.Challenge(clock_.Now()).has_value());
    ASSERT_TRUE(side.Send(wire::AuthFailMessage{.code = "unknown_node"}));
    side.ExpectClose();
  }
  // Three delays mean three failures are over; without the wait the loop could run over too few
  // log lines, or none, and still pass.
  ASSERT_TRUE(WaitDelays(3));
  for (const nlohmann::json& line : LogsOf("relay connection failed")) {
    EXPECT_EQ(line["addr"], relay_->URL());
  }
  RelaySide last = Accept();
  ASSERT_TRUE(AwaitChallengeRead());
  StopAt(last);
}

TEST_F(RelayAuthTest, AuthenticationRestartsTheBackOff) {
  Start(BaseConfig());
  for (int i = 0; i < 2; ++i) {
    RelaySide side = Accept();
    ASSERT_TRUE(side.Challenge(clock_.Now()).has_value());
    ASSERT_TRUE(side.Send(wire::AuthFailMessage{.code = "clock"}));
    side.ExpectClose();
    ASSERT_TRUE(WaitDelays(i + 1));
  }
  {
    RelaySide side = Connect();
    ASSERT_TRUE(WaitSentStatuses(1));
  }  // the relay goes away after serving
  ASSERT_TRUE(WaitDelays(3));
  // Two refusals in a row double the delay from 1 s to 2 s. The third connection authenticates
  // before it is lost, so its delay starts again at 1 s instead of growing further.
  EXPECT_EQ(Delays(), (std::vector<base::Duration>{1s, 2s, 1s}));
  RelaySide last = Accept();
  ASSERT_TRUE(AwaitChallengeRead());
  StopAt(last);
}

}  // namespace
}  // namespace quorlet::node::net
