/*
 * Tests that control messages survive encoding and decoding, alone and inside a control frame, and
 * that bad ones are refused with the expected error text. OneOfEach supplies valid records, which
 * WireMap turns into editable maps; Without and With change one member, and DecodeMap encodes the
 * result and hands it to the decoder. That route brings the decoder input which the encoder would
 * refuse to write. The encoder's own rules are tested on records directly, because its errors and
 * its order of checks differ from the decoder's.
 */
#include "wire/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "wire/cbor.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/testing/hex.h"

namespace quorlet::wire {
namespace {

using testing::Hex;
using testing::ToHex;

base::Bytes Filled(size_t n, uint8_t b) { return base::Bytes(n, b); }

// The list follows the order of the ControlMessage variant, so a position here equals msg.index():
// 0 is the challenge, 5 session_open, 10 the notice. The tamper cases pick their samples by these
// numbers, so inserting or moving an entry means renumbering them.
std::vector<ControlMessage> OneOfEach() {
  // The byte members have different fill values, 1 to 7, so a mix-up of nonce and sig would show
  // in a comparison. The challenge lists 2 before 1: version 1 need not come first.
  return {
      ChallengeMessage{Filled(32, 1), 1700000000, {2, 1}},
      NodeAuthMessage{"n_abcdefghijklmnopqrstuvwxyz", 1700000000123, Filled(32, 2), 1, "v1.2.3",
                      Filled(64, 3)},
      AuthOKMessage{1700000000, "v1.3.0", "v1.0.0", "v1.1.0", Filled(32, 4),
                    {"wss://a.example", "wss://b.example"}},
      AuthFailMessage{"key_expired"},
      StatusMessage{"v1.2.3", -5, true, false},
      SessionOpenMessage{Filled(16, 5), "d_abcdefghijklmnopqrstuvwxyz"},
      SessionClosedMessage{Filled(16, 6), "revoked"},
      TrustHeadMessage{42, Filled(32, 7), 1700000000},
      TrustFetchMessage{5},
      TrustAppendMessage{{"{\"seq\":0}", "{\"seq\":1}"}},
      NoticeMessage{"update_available"},
  };
}

// The map of a message as it is on the wire, for tampering with.
Map WireMap(const ControlMessage& msg) {
  // A failure in either step gives an empty Map and no test failure of its own. That these samples
  // do encode is checked by EveryMessageRoundTrips.
  auto bytes = EncodeControlMessage(msg);
  if (!bytes) return {};
  auto v = DecodeCBOR(*bytes, 0);
  return v && v->IsMap() ? *v->AsMap() : Map{};
}

Map Without(const Map& m, std::string_view key) {
  Map out;
  for (const auto& e : m) {
    if (e.key != key) out.Set(e.key, e.value);
  }
  return out;
}

// Takes the map by value, so the caller's stays unchanged and calls can be nested to tamper with
// two members. It serves both to add a key ("extra") and to replace one ("proto").
Map With(Map m, std::string key, Value v) {
  m.Set(std::move(key), std::move(v));
  return m;
}

// Uses EncodeCBOR and not EncodeControlMessage, so no rule about records is applied on the way. An
// error from the encoding itself is passed on unchanged.
base::Result<ControlMessage> DecodeMap(const Map& m) {
  auto bytes = EncodeCBOR(Value(m), 0);
  if (!bytes) return base::Fail(bytes.error());
  return DecodeControlMessage(*bytes);
}

TEST(ControlMessageTest, EveryMessageRoundTrips) {
  for (const ControlMessage& msg : OneOfEach()) {
    auto bytes = EncodeControlMessage(msg);
    ASSERT_TRUE(bytes.has_value()) << msg.index() << ": " << bytes.error().Text();
    auto back = DecodeControlMessage(*bytes);
    ASSERT_TRUE(back.has_value()) << msg.index() << ": " << back.error().Text();
    EXPECT_EQ(*back, msg) << msg.index();

    // EncodeControlFrame encodes the record again and puts the lead byte in front, so the framed
    // path must return the same record.
    auto frame = EncodeControlFrame(msg);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ((*frame)[0], 0x10);
    auto from_frame = DecodeControlFrame(*frame);
    ASSERT_TRUE(from_frame.has_value());
    EXPECT_EQ(*from_frame, msg);
  }
}

// Fixed bytes pin the format: a round trip alone would still pass if encoder and decoder changed
// together. The leading 10 is the control frame byte and the final 05 is from_seq.
TEST(ControlMessageTest, WorkedTrustFetchFrame) {
  const std::string want = "10a261746b74727573745f66657463686866726f6d5f73657105";
  auto frame = EncodeControlFrame(TrustFetchMessage{5});
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(ToHex(*frame), want);
  auto back = DecodeControlFrame(Hex(want));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ControlMessage(TrustFetchMessage{5}));
}

// Shorter keys come first and keys of equal length are sorted by their bytes: "sig" (3) precedes
// "nonce" and "proto" (5), which precede "node_id" and "version" (7).
TEST(ControlMessageTest, AuthKeysInDeterministicOrder) {
  std::vector<std::string> keys;
  for (const auto& e : WireMap(OneOfEach()[1])) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "ts", "sig", "nonce", "proto", "node_id",
                                            "version"}));
}

TEST(ControlMessageTest, UnknownMembersAreIgnored) {
  auto got = DecodeMap(With(WireMap(NoticeMessage{"version_too_old"}), "extra", Value(List{})));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, ControlMessage(NoticeMessage{"version_too_old"}));
}

// Every named member of every message: absent, of another kind, or of the
// wrong size, the message is refused.
TEST(ControlMessageTest, RefusesAbsentMistypedAndMissizedMembers) {
  struct Case {
    size_t message;  // index into OneOfEach()
    std::function<Map(const Map&)> tamper;
    std::string what;
  };
  std::vector<Case> cases;
  // The cases are derived from the wire maps, so a member added to a record gets its absent and
  // mistyped cases without an edit here. For example, trust_fetch has one member besides "t" and
  // yields two cases.
  for (size_t i = 0; i < OneOfEach().size(); ++i) {
    for (const auto& e : WireMap(OneOfEach()[i])) {
      // The type member has its own two cases at the end of the list.
      if (e.key == "t") continue;
      // The lambdas capture copies because they run in the last loop, when this iteration's map no
      // longer exists.
      const std::string key = e.key;
      // A value of another kind than every member's: a bool where a bool
      // is wanted would pass, so use a null-bearing list there.
      const Value other = e.value.IsBool() ? Value(List{Value()}) : Value::Bool(true);
      cases.push_back({i, [key](const Map& m) { return Without(m, key); }, key + " absent"});
      cases.push_back({i, [key, other](const Map& m) { return With(m, key, other); },
                       key + " mistyped"});
    }
  }
  // The content is arbitrary, since the length alone must cause the refusal. The sizes used lie
  // one byte off the required 32, 64 or 16.
  auto resize = [](std::string key, size_t n) {
    return [key, n](const Map& m) { return With(m, key, Value(base::Bytes(n, 9))); };
  };
  cases.push_back({0, resize("nonce", 31), "challenge nonce 31"});
  cases.push_back({0, resize("nonce", 33), "challenge nonce 33"});
  cases.push_back({1, resize("nonce", 31), "auth nonce 31"});
  cases.push_back({1, resize("sig", 63), "auth sig 63"});
  cases.push_back({1, resize("sig", 65), "auth sig 65"});
  cases.push_back({2, resize("trust_head", 31), "auth_ok trust_head 31"});
  cases.push_back({5, resize("sid", 15), "session_open sid 15"});
  cases.push_back({5, resize("sid", 17), "session_open sid 17"});
  auto set = [](std::string key, Value v) {
    return [key, v](const Map& m) { return With(m, key, v); };
  };
  cases.push_back({0, set("proto", Value(List{Value("1")})), "challenge proto [\"1\"]"});
  cases.push_back({0, set("server_time", Value::Int(-1)), "challenge negative server_time"});
  cases.push_back({1, set("proto", Value::Int(-1)), "auth negative proto"});
  cases.push_back({2, set("central_addrs", Value(List{Value("a"), Value::Uint(1)})),
                   "auth_ok number among addresses"});
  cases.push_back({3, set("code", Value("expired")), "auth_fail code expired"});
  // int64_t ends at 2^63-1, so this value is one too high. A CBOR negative with argument n means
  // -1-n, so the next case is -2^63-1, one too low. The ends themselves are accepted in
  // AcceptsMembersAtTheirRangeEnds.
  cases.push_back({4, set("clock_skew_ms", Value::Uint(uint64_t{1} << 63)), "skew 2^63"});
  cases.push_back({4, set("clock_skew_ms", Value::NegativeInt(uint64_t{1} << 63)),
                   "skew -2^63-1"});
  cases.push_back({9, set("entries", Value(List{Value("{}"), Value::Uint(1)})),
                   "trust_append number among entries"});
  // The same two characters would be accepted as text; as a byte string they are of the wrong
  // kind.
  cases.push_back({9, set("entries", Value(List{Value(base::Bytes{'{', '}'})})),
                   "trust_append bytes among entries"});
  cases.push_back({10, set("kind", Value("update")), "notice kind"});
  // A "t" that is absent or not text is malformed input. A text "t" that names no record gives the
  // unknown-type error instead, as RefusesWhatIsNoMessage shows.
  cases.push_back({8, set("t", Value::Uint(1)), "t not text"});
  cases.push_back({8, [](const Map& m) { return Without(m, "t"); }, "t absent"});

  for (const auto& c : cases) {
    auto got = DecodeMap(c.tamper(WireMap(OneOfEach()[c.message])));
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Text(), "wire: invalid CBOR") << c.what;
  }
}

TEST(ControlMessageTest, AcceptsMembersAtTheirRangeEnds) {
  struct Case {
    ControlMessage msg;
  };
  // Empty lists and empty texts are present members, so they must decode, unlike members left out
  // of the map.
  const Case cases[] = {
      {StatusMessage{"v", std::numeric_limits<int64_t>::min(), false, true}},
      {StatusMessage{"v", std::numeric_limits<int64_t>::max(), false, false}},
      {TrustAppendMessage{}},
      {AuthOKMessage{0, "", "", "", Filled(32, 0), {}}},
      // Any length of ID or head decodes; their users check it.
      {SessionClosedMessage{{}, ""}},
      {SessionClosedMessage{Filled(40, 1), "x"}},
      {TrustHeadMessage{UINT64_MAX, {}, UINT64_MAX}},
  };
  for (const auto& c : cases) {
    auto bytes = EncodeControlMessage(c.msg);
    ASSERT_TRUE(bytes.has_value()) << c.msg.index();
    auto back = DecodeControlMessage(*bytes);
    ASSERT_TRUE(back.has_value()) << c.msg.index();
    EXPECT_EQ(*back, c.msg);
  }
}

TEST(ControlMessageTest, RefusesWhatIsNoMessage) {
  struct Case {
    Value v;
    std::string want;
  };
  // The first two values are not maps, so there is no "t" to look at and the input is invalid
  // CBOR. The last two are well-formed maps whose "t" matches no kType.
  const Case cases[] = {
      {Value(List{}), "wire: invalid CBOR"},
      {Value("challenge"), "wire: invalid CBOR"},
      {Value(Map{{"t", Value("hello")}}), "wire: unknown message type"},
      {Value(Map{{"t", Value("")}}), "wire: unknown message type"},
  };
  for (const auto& c : cases) {
    auto bytes = EncodeCBOR(c.v, 0);
    ASSERT_TRUE(bytes.has_value());
    auto got = DecodeControlMessage(*bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Not deterministic: the keys out of order.
  auto got = DecodeControlMessage(Hex("a2 68 66726f6d5f736571 05 61 74 6b 74727573745f6665746368"));
  // The bytes hold the members of a valid trust_fetch, but "from_seq" stands before the shorter
  // "t". The decoder must refuse this and not sort the keys itself.
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), kErrInvalidCBOR));
}

// The decoder checks the form of the members before the protocol version. A 31-byte nonce together
// with proto [2] breaks both rules and is reported as invalid CBOR, not as an unsupported
// protocol.
TEST(ControlMessageTest, ProtocolRulesWhenDecoding) {
  struct Case {
    std::string what;
    Map map;
    std::string want;  // empty: accepted
  };
  const Map challenge = WireMap(OneOfEach()[0]);
  const Map auth = WireMap(OneOfEach()[1]);
  auto protos = [](std::vector<uint64_t> ps) {
    List l;
    for (auto p : ps) l.push_back(Value::Uint(p));
    return Value(std::move(l));
  };
  const Case cases[] = {
      {"[2,1]", With(challenge, "proto", protos({2, 1})), ""},
      {"[1]", With(challenge, "proto", protos({1})), ""},
      {"[2]", With(challenge, "proto", protos({2})), "wire: unsupported protocol version"},
      {"[]", With(challenge, "proto", protos({})), "wire: unsupported protocol version"},
      {"31-byte nonce and [2]",
       With(With(challenge, "proto", protos({2})), "nonce", Value(Filled(31, 0))),
       "wire: invalid CBOR"},
      {"auth proto 2", With(auth, "proto", Value::Uint(2)), "wire: unsupported protocol version"},
      {"auth proto 0", With(auth, "proto", Value::Uint(0)), "wire: unsupported protocol version"},
      {"auth proto 2, 63-byte sig",
       With(With(auth, "proto", Value::Uint(2)), "sig", Value(Filled(63, 0))),
       "wire: invalid CBOR"},
  };
  for (const auto& c : cases) {
    auto got = DecodeMap(c.map);
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.what;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Text(), c.want) << c.what;
  }
}

// The order of checks depends on the record: auth looks at proto before its byte lengths,
// challenge at its nonce before proto. The error for a wrong length varies too: unsupported value
// for auth and challenge, invalid CBOR for auth_ok and session_open. Records that break two rules
// at once pin this order.
TEST(ControlMessageTest, EncoderChecksRecordsInOrder) {
  const std::string kProto = "wire: unsupported protocol version";
  const std::string kValue = "wire: unsupported CBOR value";
  const std::string kInvalid = "wire: invalid CBOR";
  struct Case {
    std::string what;
    ControlMessage msg;
    std::string want;
  };
  const Case cases[] = {
      {"auth proto 2", NodeAuthMessage{"n", 1, Filled(32, 0), 2, "v", Filled(64, 0)}, kProto},
      {"auth proto 2 before short nonce", NodeAuthMessage{"n", 1, Filled(31, 0), 2, "v", {}},
       kProto},
      {"auth short nonce", NodeAuthMessage{"n", 1, Filled(31, 0), 1, "v", Filled(64, 0)}, kValue},
      {"auth short sig", NodeAuthMessage{"n", 1, Filled(32, 0), 1, "v", Filled(63, 0)}, kValue},
      {"challenge short nonce before proto", ChallengeMessage{Filled(31, 0), 0, {2}}, kValue},
      {"challenge without 1", ChallengeMessage{Filled(32, 0), 0, {2}}, kProto},
      {"challenge empty proto", ChallengeMessage{Filled(32, 0), 0, {}}, kProto},
      {"auth_ok short head", AuthOKMessage{0, "", "", "", Filled(31, 0), {}}, kInvalid},
      {"session_open long sid", SessionOpenMessage{Filled(17, 0), "d"}, kInvalid},
      {"auth_fail expired", AuthFailMessage{"expired"}, kValue},
      {"notice unknown kind", NoticeMessage{"hello"}, kValue},
      {"text not UTF-8", StatusMessage{"\xff", 0, false, false},
       "encode CBOR: wire: unsupported CBOR value"},
  };
  for (const auto& c : cases) {
    auto got = EncodeControlMessage(c.msg);
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Text(), c.want) << c.what;
  }
  // The encoder accepts a fixed set of codes, so a code added there needs an entry here.
  for (const char* code : {"clock", "proto", "removed", "key_expired", "unknown_node"}) {
    EXPECT_TRUE(EncodeControlMessage(AuthFailMessage{code}).has_value()) << code;
  }
}

// A variant whose assignment threw holds no message.
TEST(ControlMessageTest, EncoderRefusesAnEmptyMessage) {
  struct Throws {
    operator NoticeMessage() const { throw 1; }
  };
  ControlMessage msg = TrustFetchMessage{1};
  try {
    // emplace destroys the held TrustFetchMessage before it builds the new one. The conversion
    // then throws, which leaves the variant with no alternative at all.
    msg.emplace<NoticeMessage>(Throws{});
  } catch (int) {
  }
  ASSERT_TRUE(msg.valueless_by_exception());
  auto got = EncodeControlMessage(msg);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "encode control message: wire: unknown message type");
  EXPECT_TRUE(base::Is(got.error(), kErrUnknownMessageType));
  EXPECT_FALSE(EncodeControlFrame(msg).has_value());
}

// A trust_append whose encoding is exactly `size` bytes long.
TrustAppendMessage AppendOfSize(size_t size) {
  constexpr size_t kProbe = 65536;  // a length with a five-byte head, as the real one has
  auto probe = EncodeControlMessage(TrustAppendMessage{{std::string(kProbe, 'x')}});
  // Everything but the text itself takes 30 bytes: 1 for the map head, 2 and 13 for "t" and its
  // value, 8 for "entries", 1 for the list head and 5 for the text head. For a size of 69,999 the
  // text is therefore 69,969 long. Sizes below 65,566 would come out wrong, as the text head would
  // then be shorter than the probe's.
  const size_t overhead = probe ? probe->size() - kProbe : 0;
  return TrustAppendMessage{{std::string(size - overhead, 'x')}};
}

TEST(ControlMessageTest, SizeLimits) {
  // A message may have 69,999 bytes, which leaves room for the lead byte in a frame of 70,000.
  auto at_limit = EncodeControlMessage(AppendOfSize(69999));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->size(), 69999u);
  EXPECT_TRUE(DecodeControlMessage(*at_limit).has_value());

  auto over = EncodeControlMessage(AppendOfSize(70000));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "wire: message exceeds maximum size");
  EXPECT_FALSE(EncodeControlFrame(AppendOfSize(70000)).has_value());

  auto frame = EncodeControlFrame(AppendOfSize(69999));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->size(), 70000u);
  EXPECT_TRUE(DecodeControlFrame(*frame).has_value());

  // A message of 70,000 bytes, however it came.
  auto long_message = EncodeCBOR(Value(Map{{"entries", Value(List{Value(std::string(69970, 'x'))})},
                                           {"t", Value("trust_append")}}),
                                 0);
  ASSERT_TRUE(long_message.has_value());
  // The 30 bytes around the text and its 69,970 characters make 70,000, one more than a message
  // may have.
  ASSERT_EQ(long_message->size(), 70000u);
  auto got = DecodeControlMessage(*long_message);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "wire: message exceeds maximum size");

  // The fill value leaves 0x10 in the first byte once the message is copied in behind it. The
  // frame has 70,001 bytes, so the frame limit is reported before the message limit is reached.
  base::Bytes long_frame(1 + long_message->size(), 0x10);
  std::copy(long_message->begin(), long_message->end(), long_frame.begin() + 1);
  auto got_frame = DecodeControlFrame(long_frame);
  ASSERT_FALSE(got_frame.has_value());
  EXPECT_EQ(got_frame.error().Text(), "wire: frame exceeds maximum size");
}

TEST(ControlFrameTest, RefusesWhatIsNoControlFrame) {
  struct Case {
    base::Bytes frame;
    std::string want;
  };
  base::Bytes valid = *EncodeControlFrame(TrustFetchMessage{5});
  base::Bytes wrong_lead = valid;
  wrong_lead[0] = 0x11;
  base::Bytes huge(70001, 0);
  // A lone 0x10 carries no message and counts as an unknown type. The huge frame starts with 0,
  // yet its size is reported because that is checked first. An empty map after a correct lead byte
  // gets as far as the message decoder, which misses "t".
  const Case cases[] = {
      {{}, "wire: unknown message type"},
      {{0x10}, "wire: unknown message type"},
      {wrong_lead, "wire: unknown message type"},
      {{0x03, 0xa0}, "wire: unknown message type"},
      {huge, "wire: frame exceeds maximum size"},
      {{0x10, 0xa0}, "wire: invalid CBOR"},
      {{0x10, 0xff}, "wire: invalid CBOR"},
  };
  for (const auto& c : cases) {
    auto got = DecodeControlFrame(c.frame);
    ASSERT_FALSE(got.has_value()) << ToHex(c.frame).substr(0, 8);
    // Four bytes are enough to identify a case and keep the 70,001-byte frame out of the output.
    EXPECT_EQ(got.error().Text(), c.want) << ToHex(c.frame).substr(0, 8);
  }
}

}  // namespace
}  // namespace quorlet::wire
