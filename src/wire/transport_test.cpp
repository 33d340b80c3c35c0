/*
 * Checks the transport codec from both sides: what the encoder accepts or refuses, and what the
 * decoder makes of the same message. Since the encoder refuses to produce bad messages, Raw builds
 * their bytes with the generic CBOR encoder, and a few are written as hex. EncodeResult and
 * DecodeResult reduce each outcome to a string, so tables of cases can compare success and the
 * exact error in one step. The two directions do not always report the same error for the same
 * message, and the tests pin those differences.
 */
#include "wire/transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "wire/cbor.h"
#include "wire/errors.h"
#include "wire/testing/hex.h"

namespace quorlet::wire {
namespace {

using testing::Hex;
using testing::ToHex;

// What EncodeResult and DecodeResult return on success; the three below are the error texts they
// are compared with, so rewording an error in the codec breaks these tests.
const std::string kOK;
const std::string kInvalid = "wire: invalid CBOR";
const std::string kUnsupported = "wire: unsupported CBOR value";
const std::string kUnknown = "wire: unknown message type";

// The bytes of a transport map, written past the encoder's rules.
base::Bytes Raw(const Map& m) { return *EncodeCBOR(Value(m), 0); }

// Takes any channel, type and data without checking them against each other, which is how the
// decoder gets to see messages that EncodeTransportMessage would refuse.
base::Bytes Raw(uint64_t channel, std::string type, Value data) {
  return Raw(Map{{"c", Value::Uint(channel)}, {"t", Value(type)}, {"d", std::move(data)}});
}

std::string EncodeResult(const TransportMessage& msg) {
  auto got = EncodeTransportMessage(msg);
  return got ? kOK : got.error().Text();
}

std::string DecodeResult(base::ByteView bytes) {
  auto got = DecodeTransportMessage(bytes);
  return got ? kOK : got.error().Text();
}

// One valid message of a type, with the channels the type may use: channel 0, odd channels, or
// both. Even channels above 0 have no flag because no type may use them.
struct Sample {
  std::string type;
  Value data;
  bool channel_zero;
  bool odd_channels;
};

// Each data value satisfies its type's rules, so in the channel matrix only the channel can cause
// a refusal. The metrics.sub interval has to be 2000, the one value DataAllowed takes.
std::vector<Sample> ValidSamples() {
  return {
      {"req", Value(Map{{"id", Value::Uint(1)}, {"m", Value("node.info")}, {"p", Value()}}),
       true, false},
      {"res", Value(Map{{"id", Value::Uint(1)}, {"ok", Value::Bool(true)}}), true, false},
      {"close", Value(Map{}), true, true},
      {"term.in", Value(base::Bytes{'l', 's', '\n'}), false, true},
      {"term.out", Value(base::Bytes{}), false, true},
      {"term.open",
       Value(Map{{"cols", Value::Uint(80)}, {"rows", Value::Uint(24)}, {"user", Value("alice")}}),
       false, true},
      {"term.resize", Value(Map{{"cols", Value::Uint(120)}, {"rows", Value::Uint(40)}}), false,
       true},
      {"term.exit", Value(Map{{"code", Value::Uint(0)}, {"signal", Value()}}), false, true},
      {"metrics.sub", Value(Map{{"interval_ms", Value::Uint(2000)}}), false, true},
      {"metrics.pt", Value(Map{{"cpu", Value::Uint(3)}}), false, true},
  };
}

// Compares with fixed bytes, because a round trip alone would still pass if encoder and decoder
// changed in the same way. The keys stand in the order c, d, t, though the encoder lists its
// members as c, t, d.
TEST(TransportMessageTest, WorkedCloseOnChannelZero) {
  const std::string want = "a36163006164a0617465636c6f7365";
  auto bytes = EncodeTransportMessage({0, "close", Value(Map{})});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(ToHex(*bytes), want);
  auto back = DecodeTransportMessage(Hex(want));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (TransportMessage{0, "close", Value(Map{})}));
}

// Ten types on channels 0 to 3, encoded and decoded.
TEST(TransportMessageTest, ChannelMatrix) {
  const std::vector<Sample> samples = ValidSamples();
  // Stops the test if a sample is dropped; a type added to the codec needs its own sample and a
  // new count here.
  ASSERT_EQ(samples.size(), 10u);
  for (const auto& s : samples) {
    for (uint64_t channel : {0, 1, 2, 3}) {
      // For close this gives true, true, false, true on channels 0 to 3; for req it gives true on
      // 0 alone, and for term.in on 1 and 3.
      const bool allowed = channel == 0 ? s.channel_zero : channel % 2 == 1 && s.odd_channels;
      // The encoder calls a wrong channel an unsupported value, while the decoder treats the same
      // message as invalid input.
      const std::string want_encode = allowed ? kOK : kUnsupported;
      const std::string want_decode = allowed ? kOK : kInvalid;
      const TransportMessage msg{channel, s.type, s.data};
      EXPECT_EQ(EncodeResult(msg), want_encode) << s.type << " on " << channel;
      EXPECT_EQ(DecodeResult(Raw(channel, s.type, s.data)), want_decode)
          << s.type << " on " << channel;
      // Only an allowed message can be encoded, so the dereference below depends on this
      // condition.
      if (allowed) {
        auto back = DecodeTransportMessage(*EncodeTransportMessage(msg));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, msg);
      }
    }
  }
}

// Several rows break more than one rule at once, and the error that comes back shows which check
// ran first. Callers can see this order, so moving a check in EncodeTransportMessage changes
// results.
TEST(TransportMessageTest, ParityBeforeTypeBeforeChannelBeforeData) {
  struct Case {
    std::string what;
    TransportMessage msg;
    std::string want;
  };
  // On channel 2 the unknown type goes unnoticed because parity is tested first; on channel 1 it
  // is reported. A req with null data on channel 1 fails for its channel, and on channel 0 for its
  // data. The last two rows show that parity holds up to the top of the 64-bit range: UINT64_MAX -
  // 1 is even and refused, UINT64_MAX is odd and accepted.
  const Case cases[] = {
      {"unknown type on channel 2", {2, "hello", Value()}, kUnsupported},
      {"unknown type on channel 1", {1, "hello", Value()}, kUnknown},
      {"unknown type on channel 0", {0, "", Value()}, kUnknown},
      {"req with bad data on channel 1", {1, "req", Value()}, kUnsupported},
      {"req with bad data on channel 0", {0, "req", Value()}, kInvalid},
      {"large even channel", {UINT64_MAX - 1, "term.in", Value(base::Bytes{})}, kUnsupported},
      {"largest odd channel", {UINT64_MAX, "term.in", Value(base::Bytes{})}, kOK},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeResult(c.msg), c.want) << c.what;

  EXPECT_EQ(DecodeResult(Raw(1, "hello", Value())), kUnknown);
  // The decoder has no parity check of its own, so the unknown type is reported even on channel 2,
  // where the encoder complains of the channel. For a known type, a bad channel and bad data give
  // the same error.
  EXPECT_EQ(DecodeResult(Raw(2, "hello", Value())), kUnknown);
  EXPECT_EQ(DecodeResult(Raw(1, "req", Value())), kInvalid);
}

// Every row uses a channel its type allows, so the outcome depends on the data alone.
TEST(TransportMessageTest, DataRules) {
  auto map = [](std::initializer_list<std::pair<std::string, Value>> m) { return Value(Map(m)); };
  // The rules ask only that "cmd" be a map; what is inside it does not affect the result.
  const Value root_cmd = map({{"argv", Value(List{Value("id")})}});
  struct Case {
    std::string what;
    uint64_t channel;
    std::string type;
    Value data;
    bool ok;
  };
  // Most refused rows differ from a valid message in one member. The term.exit rows mark the edges
  // of int64_t: 2^63 - 1 and -2^63 pass, while 2^63 and NegativeInt(2^63), which is -1 - 2^63,
  // each lie one step outside.
  const Case cases[] = {
      {"req id null", 0, "req", map({{"id", Value()}, {"m", Value("x")}, {"p", Value()}}), true},
      {"req with cmd", 0, "req",
       map({{"id", Value("a")}, {"m", Value("x")}, {"p", Value()}, {"cmd", map({})}}), true},
      {"req without id", 0, "req", map({{"m", Value("x")}, {"p", Value()}}), false},
      {"req without p", 0, "req", map({{"id", Value()}, {"m", Value("x")}}), false},
      {"req m not text", 0, "req", map({{"id", Value()}, {"m", Value::Uint(1)}, {"p", Value()}}),
       false},
      {"req cmd not map", 0, "req",
       map({{"id", Value()}, {"m", Value("x")}, {"p", Value()}, {"cmd", Value()}}), false},
      {"req data a list", 0, "req", Value(List{}), false},
      {"res with e", 0, "res",
       map({{"id", Value()},
            {"ok", Value::Bool(false)},
            {"e", map({{"code", Value("c")}, {"msg_key", Value("err.x")}, {"args", map({})}})}}),
       true},
      {"res e without msg_key", 0, "res",
       map({{"id", Value()}, {"ok", Value::Bool(false)}, {"e", map({{"code", Value("c")}})}}),
       false},
      {"res e args not map", 0, "res",
       map({{"id", Value()},
            {"ok", Value::Bool(false)},
            {"e", map({{"code", Value("c")}, {"msg_key", Value("k")}, {"args", Value(List{})}})}}),
       false},
      {"res e null", 0, "res", map({{"id", Value()}, {"ok", Value::Bool(false)}, {"e", Value()}}),
       false},
      {"res ok not bool", 0, "res", map({{"id", Value()}, {"ok", Value::Uint(1)}}), false},
      {"res without id", 0, "res", map({{"ok", Value::Bool(true)}}), false},
      {"close on 3", 3, "close", map({}), true},
      {"close with a member", 3, "close", map({{"x", Value()}}), false},
      {"close with null", 0, "close", Value(), false},
      {"term.in text", 1, "term.in", Value("ls"), false},
      {"term.out map", 1, "term.out", map({}), false},
      {"term.open root without cmd", 1, "term.open",
       map({{"cols", Value::Uint(80)}, {"rows", Value::Uint(24)}, {"user", Value("root")}}), false},
      {"term.open root with cmd", 1, "term.open",
       map({{"cols", Value::Uint(80)},
            {"rows", Value::Uint(24)},
            {"user", Value("root")},
            {"cmd", root_cmd}}),
       true},
      {"term.open null user", 1, "term.open",
       map({{"cols", Value::Uint(80)}, {"rows", Value::Uint(24)}, {"user", Value()}}), true},
      {"term.open without user", 1, "term.open",
       map({{"cols", Value::Uint(80)}, {"rows", Value::Uint(24)}}), false},
      {"term.open user number", 1, "term.open",
       map({{"cols", Value::Uint(80)}, {"rows", Value::Uint(24)}, {"user", Value::Uint(0)}}),
       false},
      {"term.open negative cols", 1, "term.open",
       map({{"cols", Value::Int(-1)}, {"rows", Value::Uint(24)}, {"user", Value()}}), false},
      {"term.open cmd not map", 1, "term.open",
       map({{"cols", Value::Uint(1)}, {"rows", Value::Uint(1)}, {"user", Value()}, {"cmd", Value("x")}}),
       false},
      {"term.resize without rows", 1, "term.resize", map({{"cols", Value::Uint(1)}}), false},
      {"term.exit -1 null", 1, "term.exit", map({{"code", Value::Int(-1)}, {"signal", Value()}}),
       true},
      {"term.exit signal text", 1, "term.exit",
       map({{"code", Value::Int(std::numeric_limits<int64_t>::min())}, {"signal", Value("KILL")}}),
       true},
      {"term.exit without signal", 1, "term.exit", map({{"code", Value::Int(-1)}}), false},
      {"term.exit without code", 1, "term.exit", map({{"signal", Value()}}), false},
      {"term.exit code 2^63", 1, "term.exit",
       map({{"code", Value::Uint(uint64_t{1} << 63)}, {"signal", Value()}}), false},
      {"term.exit code 2^63-1", 1, "term.exit",
       map({{"code", Value::Int(std::numeric_limits<int64_t>::max())}, {"signal", Value()}}), true},
      {"term.exit code below -2^63", 1, "term.exit",
       map({{"code", Value::NegativeInt(uint64_t{1} << 63)}, {"signal", Value()}}), false},
      {"metrics.sub 1000", 1, "metrics.sub", map({{"interval_ms", Value::Uint(1000)}}), false},
      {"metrics.sub text", 1, "metrics.sub", map({{"interval_ms", Value("2000")}}), false},
      {"metrics.sub absent", 1, "metrics.sub", map({}), false},
      {"metrics.pt empty", 1, "metrics.pt", map({}), true},
      {"metrics.pt list", 1, "metrics.pt", Value(List{}), false},
  };
  // One expected text serves both directions, because bad data gives kErrInvalidCBOR from the
  // encoder and the decoder alike.
  for (const auto& c : cases) {
    const std::string want = c.ok ? kOK : kInvalid;
    EXPECT_EQ(EncodeResult({c.channel, c.type, c.data}), want) << c.what;
    EXPECT_EQ(DecodeResult(Raw(c.channel, c.type, c.data)), want) << c.what;
  }
}

// Covers faults in the outer map: not a map at all, a member missing, or one of the wrong kind.
// The case with keys out of order has to be hex, since Map sorts its keys and Raw could not write
// it.
TEST(TransportMessageTest, RefusesMalformedEnvelopes) {
  const Value d(Map{});
  const base::Bytes cases[] = {
      *EncodeCBOR(Value(List{}), 0),
      Raw(Map{{"t", Value("close")}, {"d", d}}),
      Raw(Map{{"c", Value::Int(-1)}, {"t", Value("close")}, {"d", d}}),
      Raw(Map{{"c", Value("0")}, {"t", Value("close")}, {"d", d}}),
      Raw(Map{{"c", Value::Uint(0)}, {"d", d}}),
      Raw(Map{{"c", Value::Uint(0)}, {"t", Value(base::Bytes{'x'})}, {"d", d}}),
      Raw(Map{{"c", Value::Uint(0)}, {"t", Value("close")}}),
      Hex("a3616300617465636c6f7365616480"),  // keys out of order
      Hex("a46163006164a0617465636c6f736561789fff"),  // an extra member not deterministic
  };
  for (const auto& bytes : cases) EXPECT_EQ(DecodeResult(bytes), kInvalid) << ToHex(bytes);

  // Members beyond the three are ignored; "d" comes back as it was.
  auto got = DecodeTransportMessage(
      Raw(Map{{"c", Value::Uint(0)}, {"t", Value("close")}, {"d", d}, {"x", Value()}}));
  ASSERT_TRUE(got.has_value());
  // The message has no place for "x", so it compares equal to one that never had it.
  EXPECT_EQ(*got, (TransportMessage{0, "close", d}));
}

TEST(TransportMessageTest, SizeLimit) {
  // {"c": 1, "d": bytes, "t": "term.out"}: 1 + 2 + 1 + 2 + head(3) + n + 2 + 9.
  constexpr size_t kAtLimit = 65519 - 20;
  // The parts other than the payload add up to 20 bytes, which leaves 65499 for it. The payload's
  // head takes 3 bytes because its length needs a 16-bit count, and the 9 at the end is one head
  // byte plus the eight letters of "term.out".
  const TransportMessage at_limit{1, "term.out", Value(base::Bytes(kAtLimit, 7))};
  auto bytes = EncodeTransportMessage(at_limit);
  ASSERT_TRUE(bytes.has_value());
  // Confirms the sum above: if the overhead were counted wrongly, the test would no longer sit
  // exactly on the limit.
  ASSERT_EQ(bytes->size(), 65519u);
  EXPECT_TRUE(DecodeTransportMessage(*bytes).has_value());

  // One payload byte more makes 65520 bytes in all, the smallest size that is refused.
  const TransportMessage over{1, "term.out", Value(base::Bytes(kAtLimit + 1, 7))};
  EXPECT_EQ(EncodeResult(over), "wire: message exceeds maximum size");
  // The encoder will not produce this message, so Raw writes it to show that the decoder enforces
  // the limit by itself.
  base::Bytes long_bytes = Raw(1, "term.out", over.data);
  ASSERT_EQ(long_bytes.size(), 65520u);
  EXPECT_EQ(DecodeResult(long_bytes), "wire: message exceeds maximum size");
}

}  // namespace
}  // namespace quorlet::wire
