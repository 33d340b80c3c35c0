/*
 * Checks the payload from status to JSON text: the exact bytes written, the merging of the two
 * restricted flags, and the refusals of both functions.
 */
#include "node/net/sessions/handshake_payload.h"

#include <gtest/gtest.h>

#include "base/time.h"
#include "noisex/status.h"
#include "sig/sig.h"

namespace quorlet::node::net {
namespace {

// A well-formed trust head made of 32 equal bytes.
const std::string kHead = sig::Encode(base::Bytes(32, 0x11));

TEST(HandshakePayloadTest, WritesTheMembersInOrderWithWholeSecondTime) {
  // The fraction .75 is there to show that the time is cut to the second, not rounded: 08:15:00 is
  // expected, not 08:15:01.
  const base::WallTime now = *base::ParseRFC3339("2026-03-01T08:15:00.75Z");
  HandshakeStatus status{42, kHead, false, true, "v1.2.3", "v1.4.0"};
  auto payload = MakeHandshakePayload(now, status, SessionPolicy{});
  ASSERT_TRUE(payload);
  auto text = EncodeHandshakePayload(*payload);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"node_time":"2026-03-01T08:15:00Z","trust_seq":42,"trust_head":")" + kHead +
                       R"(","restricted":false,"forked":true,"version":"v1.2.3",)"
                       R"("latest_version":"v1.4.0"})");
  // The exact text must also pass the noisex library's own check of a status.
  EXPECT_TRUE(noisex::ValidateStatus(*text));
}

TEST(HandshakePayloadTest, RestrictedWhenEitherDaemonSaysSo) {
  struct Case {
    bool net;
    bool exec;
    bool want;
  };
  // All four combinations of the two flags; only false with false gives false.
  for (const Case& c : std::vector<Case>{
           {false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}}) {
    HandshakeStatus status{1, kHead, c.net, false, "v", ""};
    SessionPolicy policy{c.exec, !c.exec};  // the cooldown flag plays no part
    auto payload = MakeHandshakePayload(base::WallTime(), status, policy);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->restricted, c.want) << c.net << c.exec;
  }
}

TEST(HandshakePayloadTest, RefusesWhatTheRecordCannotHold) {
  // 2^63 is the smallest sequence number that a signed 64-bit field cannot hold.
  HandshakeStatus status{uint64_t{1} << 63, kHead, false, false, "v", ""};
  auto payload = MakeHandshakePayload(base::WallTime(), status, SessionPolicy{});
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().Text(), "session_json");

  // Filled by hand, because MakeHandshakePayload does not look at the strings; the bad byte is
  // found only when the JSON is written.
  noisex::HandshakePayload invalid;
  invalid.version = "\xff";  // not UTF-8
  auto text = EncodeHandshakePayload(invalid);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().Text(), "session_json");
}

}  // namespace
}  // namespace quorlet::node::net
