/*
 * Tests close payloads and the node frames that carry them, against fixed bytes, at the size
 * limits and with malformed input. Frame lays out a node frame by hand, so the encoder's output is
 * compared with an independent layout and the decoder can be given types the encoder refuses.
 * Several cases break two rules at once to pin which check comes first, an order that differs
 * between encoding and decoding.
 */
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "wire/cbor.h"
#include "wire/close_payload.h"
#include "wire/errors.h"
#include "wire/testing/hex.h"

namespace quorlet::wire {
namespace {

using testing::Hex;
using testing::ToHex;

constexpr std::array<uint8_t, 16> kSID = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Accepts any type and payload size without checks. The payload starts at offset 17, after one
// type byte and the 16 bytes of the session ID.
base::Bytes Frame(uint8_t type, base::Bytes payload) {
  base::Bytes out(kSID.size() + 1 + payload.size());
  out[0] = type;
  std::copy(kSID.begin(), kSID.end(), out.begin() + 1);
  std::copy(payload.begin(), payload.end(), out.begin() + 1 + kSID.size());
  return out;
}

const std::string kRevoked = "a264636f6465677265766f6b656466726561736f6e60";

TEST(ClosePayloadTest, WorkedBytes) {
  auto bytes = EncodeClosePayload("revoked", "");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(ToHex(*bytes), kRevoked);
  auto back = DecodeClosePayload(Hex(kRevoked));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (ClosePayload{"revoked", ""}));
}

TEST(ClosePayloadTest, RefusesOtherForms) {
  // After the value that is no map come maps lacking one member, then maps where a member is a
  // number, a byte string or null. An empty byte string does not pass for an empty text.
  const Value cases[] = {
      Value(List{}),
      Value(Map{{"code", Value("revoked")}}),
      Value(Map{{"reason", Value("")}}),
      Value(Map{{"code", Value::Uint(1)}, {"reason", Value("")}}),
      Value(Map{{"code", Value("x")}, {"reason", Value(base::Bytes{})}}),
      Value(Map{{"code", Value()}, {"reason", Value("")}}),
  };
  for (const auto& v : cases) {
    auto got = DecodeClosePayload(*EncodeCBOR(v, 0));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "wire: invalid CBOR");
  }
  // No input at all is refused as well; it is not read as an empty map.
  EXPECT_FALSE(DecodeClosePayload({}).has_value());
  // Members beyond the two are ignored.
  auto extra = DecodeClosePayload(
      *EncodeCBOR(Value(Map{{"code", Value("c")}, {"reason", Value("r")}, {"x", Value()}}), 0));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(*extra, (ClosePayload{"c", "r"}));
}

TEST(ClosePayloadTest, SizeLimit) {
  // {"code": "", "reason": R}: 1 + 5 + 1 + 7 + head(5) + |R|.
  const std::string at_limit(69999 - 19, 'r');
  auto ok = EncodeClosePayload("", at_limit);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 69999u);
  EXPECT_TRUE(DecodeClosePayload(*ok).has_value());

  auto over = EncodeClosePayload("", at_limit + "r");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "wire: message exceeds maximum size");
  // Built with EncodeCBOR because EncodeClosePayload refuses to write 70,000 bytes, and the
  // decoder's own limit is to be reached.
  auto long_bytes = EncodeCBOR(Value(Map{{"code", Value("")}, {"reason", Value(at_limit + "r")}}), 0);
  auto got = DecodeClosePayload(*long_bytes);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "wire: message exceeds maximum size");
}

TEST(NodeFrameTest, RoundTripsEveryType) {
  // The payloads of types 1 to 3 are arbitrary bytes or empty, since a node frame does not look
  // into them. Type 4 needs a real close payload to pass.
  const NodeFrame frames[] = {
      {1, kSID, {0xAA, 0xBB}},
      {2, kSID, base::Bytes(48, 7)},
      {3, kSID, {}},
      {4, kSID, Hex(kRevoked)},
  };
  for (const auto& f : frames) {
    auto bytes = EncodeNodeFrame(f);
    ASSERT_TRUE(bytes.has_value()) << int(f.type);
    EXPECT_EQ(*bytes, Frame(f.type, f.payload));
    auto back = DecodeNodeFrame(*bytes);
    ASSERT_TRUE(back.has_value()) << int(f.type);
    EXPECT_EQ(*back, f);
  }
}

TEST(NodeFrameTest, DecodedPayloadIsACopy) {
  base::Bytes bytes = Frame(3, {1, 2, 3});
  auto got = DecodeNodeFrame(bytes);
  ASSERT_TRUE(got.has_value());
  // Index 17 is the first payload byte. Were the payload a view of the input, it would now read 9,
  // 2, 3.
  bytes[17] = 9;
  EXPECT_EQ(got->payload, (base::Bytes{1, 2, 3}));
}

TEST(NodeFrameTest, DecodeChecksInOrder) {
  struct Case {
    std::string what;
    base::Bytes frame;
    std::string want;  // empty: accepted
  };
  // 17 header bytes and 69,983 of payload make exactly 70,000. The next frame is one byte longer
  // and also has the bad type 0, so its error shows that size is checked before type.
  base::Bytes at_limit = Frame(3, base::Bytes(69983, 0));
  base::Bytes over_limit = Frame(0, base::Bytes(69984, 0));
  // The 16-byte frame begins with the valid type 3, so its length alone causes the refusal. A bare
  // header is enough for type 3 but not for type 4, whose empty payload is no close payload.
  const Case cases[] = {
      {"17 bytes of type 3", Frame(3, {}), ""},
      {"17 bytes of type 4", Frame(4, {}), "wire: invalid CBOR"},
      {"16 bytes", base::Bytes(16, 3), "wire: invalid CBOR"},
      {"empty", {}, "wire: invalid CBOR"},
      {"type 0", Frame(0, {}), "wire: unknown message type"},
      {"type 5", Frame(5, {}), "wire: unknown message type"},
      {"type 0x10", Frame(0x10, {}), "wire: unknown message type"},
      {"type 4, bad payload", Frame(4, {0xa1, 0x61}), "wire: invalid CBOR"},
      {"type 4, payload not a close", Frame(4, {0xa0}), "wire: invalid CBOR"},
      {"70,000 bytes", at_limit, ""},
      {"70,001 bytes of type 0", over_limit, "wire: frame exceeds maximum size"},
  };
  for (const auto& c : cases) {
    auto got = DecodeNodeFrame(c.frame);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error().Text();
      EXPECT_EQ(got->payload.size(), c.frame.size() - 17) << c.what;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Text(), c.want) << c.what;
  }
}

TEST(NodeFrameTest, EncodeChecksInOrder) {
  struct Case {
    std::string what;
    NodeFrame frame;
    std::string want;  // empty: accepted
  };
  // Here the type is checked before the size, the reverse of decoding: type 0 with an oversized
  // payload is reported as an unknown type. The size in turn comes before the form of a close
  // payload.
  const Case cases[] = {
      {"payload of 69,983 bytes", {3, kSID, base::Bytes(69983, 1)}, ""},
      {"payload of 69,984 bytes", {3, kSID, base::Bytes(69984, 1)},
       "wire: frame exceeds maximum size"},
      {"type 0 before size", {0, kSID, base::Bytes(69984, 1)}, "wire: unknown message type"},
      {"type 5", {5, kSID, {}}, "wire: unknown message type"},
      {"close without payload", {4, kSID, {}}, "wire: invalid CBOR"},
      {"close of another form", {4, kSID, Hex("a0")}, "wire: invalid CBOR"},
      {"long close before its form", {4, kSID, base::Bytes(69984, 0xff)},
       "wire: frame exceeds maximum size"},
  };
  for (const auto& c : cases) {
    auto got = EncodeNodeFrame(c.frame);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.what;
      // Holds because the one accepted case is the largest frame, 17 + 69,983 bytes; another
      // accepted case would need its own size.
      EXPECT_EQ(got->size(), 70000u);
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Text(), c.want) << c.what;
  }
}

}  // namespace
}  // namespace quorlet::wire
