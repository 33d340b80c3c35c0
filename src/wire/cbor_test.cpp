#include "wire/cbor.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "wire/errors.h"
#include "wire/testing/hex.h"

namespace quorlet::wire {
namespace {

using testing::Hex;
using testing::ToHex;

Value Nested(int lists, Value inner) {
  for (int i = 0; i < lists; ++i) inner = Value(List{std::move(inner)});
  return inner;
}

Value NestedMaps(int maps, Value inner) {
  for (int i = 0; i < maps; ++i) inner = Value(Map{{"a", std::move(inner)}});
  return inner;
}

TEST(DecodeCBORTest, AcceptsDeterministicItems) {
  struct Case {
    std::string hex;
    Value want;
  };
  const Case cases[] = {
      {"17", Value::Uint(23)},
      {"1818", Value::Uint(24)},
      {"18ff", Value::Uint(255)},
      {"190100", Value::Uint(256)},
      {"1a00010000", Value::Uint(65536)},
      {"1b0000000100000000", Value::Uint(uint64_t{1} << 32)},
      {"1bffffffffffffffff", Value::Uint(UINT64_MAX)},
      {"20", Value::Int(-1)},
      {"3818", Value::Int(-25)},
      {"3b7fffffffffffffff", Value::Int(std::numeric_limits<int64_t>::min())},
      {"3bffffffffffffffff", Value::NegativeInt(UINT64_MAX)},
      {"f4", Value::Bool(false)},
      {"f5", Value::Bool(true)},
      {"f6", Value()},
      {"40", Value(base::Bytes{})},
      {"41ff", Value(base::Bytes{0xFF})},
      {"6449455446", Value("IETF")},
      {"80", Value(List{})},
      {"a0", Value(Map{})},
      // Shorter keys sort first: "b" before "aa".
      {"a2616200626161f6", Value(Map{{"b", Value::Uint(0)}, {"aa", Value()}})},
      {"a2616101616202", Value(Map{{"a", Value::Uint(1)}, {"b", Value::Uint(2)}})},
  };
  for (const auto& c : cases) {
    auto got = DecodeCBOR(Hex(c.hex), 0);
    ASSERT_TRUE(got.has_value()) << c.hex << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.hex;
  }
}

const char* const kNotDeterministic[] = {
    "",                    // nothing
    "1817",                // 23 with a one-byte argument
    "1900ff",              // 255 with a two-byte argument
    "1a0000ffff",          // 65535 with a four-byte argument
    "1b00000000ffffffff",  // 2^32 - 1 with an eight-byte argument
    "3817",                // -24 with a one-byte argument
    "580161",              // a length of 1 in a one-byte argument
    "780161",              // the same for a text
    "9800",                // a count of 0 in a one-byte argument
    "b800",                // the same for a map
    "f7",                  // undefined
    "f0",                  // simple(16)
    "f818",                // simple(24)
    "f90000", "fa00000000", "fb0000000000000000",  // floats
    "c000", "d7f6", "d81800", "df",                // tags
    "1c", "3d", "5e", "7c", "9d", "be",            // reserved heads
    "1f", "5fff", "7fff", "9fff", "bfff",          // indefinite lengths
    "ff",                                          // a lone break
    "a2616200616100",      // keys "b" then "a"
    "a2616100616100",      // a repeated key
    "a2626161006162f6",    // "aa" before the shorter "b"
    "a10000",              // an integer key
    "a1416100",            // a byte-string key
    "61ff",                // a text holding 0xFF
    "a161ff00",            // a key holding 0xFF
    "62c328",              // a broken two-byte sequence
    "63eda080",            // a surrogate code point
    "0000",                // one more byte after the item
    "8200",                // a list short of items
    "a16161",              // a key without its value
    "4401",                // a byte string short of bytes
    "19ff",                // a head cut short
    // Claimed sizes far beyond the input are refused without allocating.
    "5bffffffffffffffff", "7bffffffffffffffff", "9bffffffffffffffff",
    "bbffffffffffffffff", "5affffffff", "9affffffff00",
    "9a0001000081818181",
};

TEST(DecodeCBORTest, RefusesWhatIsNotDeterministic) {
  for (const char* hex : kNotDeterministic) {
    auto got = DecodeCBOR(Hex(hex), 0);
    ASSERT_FALSE(got.has_value()) << hex;
    EXPECT_TRUE(base::Is(got.error(), kErrInvalidCBOR)) << hex;
    EXPECT_EQ(got.error().Text(), "wire: invalid CBOR") << hex;
  }
}

TEST(DecodeCBORTest, NestingLimit) {
  for (auto [depth, ok] : {std::pair{32, true}, std::pair{33, false}}) {
    std::string hex;
    for (int i = 0; i < depth; ++i) hex += "81";
    auto got = DecodeCBOR(Hex(hex + "01"), 0);
    EXPECT_EQ(got.has_value(), ok) << depth;
    if (ok) {
      EXPECT_EQ(*got, Nested(depth, Value::Uint(1)));
    }

    std::string map_hex;
    for (int i = 0; i < depth; ++i) map_hex += "a16161";
    EXPECT_EQ(DecodeCBOR(Hex(map_hex + "f6"), 0).has_value(), ok) << depth;
  }
}

// The member reader must refuse and accept exactly what the whole decoder
// does, and hand over the members the whole decoder would find.
TEST(DecodeCBORMembersTest, AgreesWithTheWholeDecoder) {
  std::vector<std::string> inputs(std::begin(kNotDeterministic), std::end(kNotDeterministic));
  std::string deep = "a16161";
  for (int i = 0; i < 31; ++i) deep += "81";
  inputs.insert(inputs.end(), {
      "17", "80", "a0", "a16162f6", "a2616200626161f6", "a2616101616202",
      "a3616101616202617a8201a0",  // an unnamed member is read and dropped
      "a3616101617a0262616103",    // ... also between two named ones
      "a26161016162a1617a9f",      // ... and refused when it is not deterministic
      "a2616101617a01f6",          // one more byte after the map
      deep + "01", deep + "8101",  // the nesting limit counts from the map
  });
  for (const std::string& hex : inputs) {
    const base::Bytes bytes = Hex(hex);
    std::array<Value, 3> values;
    std::array<MemberSlot, 3> slots = {{{"a", &values[0]}, {"b", &values[1]}, {"aa", &values[2]}}};
    const base::Status members = DecodeCBORMembers(bytes, 0, slots);
    const auto whole = DecodeCBOR(bytes, 0);
    if (!whole || !whole->IsMap()) {
      ASSERT_FALSE(members.has_value()) << hex;
      EXPECT_EQ(members.error().Text(), "wire: invalid CBOR") << hex;
      continue;
    }
    ASSERT_TRUE(members.has_value()) << hex << ": " << members.error().Text();
    for (const MemberSlot& slot : slots) {
      const Value* want = whole->AsMap()->Find(slot.key);
      ASSERT_EQ(slot.found, want != nullptr) << hex << " " << slot.key;
      EXPECT_EQ(*slot.value, want != nullptr ? *want : Value()) << hex << " " << slot.key;
    }
  }
}

TEST(DecodeCBORMembersTest, SizeLimitAndSlotsOfAnEarlierRead) {
  Value a = Value::Uint(9);
  std::array<MemberSlot, 1> slots = {{{"a", &a, true}}};
  EXPECT_EQ(DecodeCBORMembers(Hex("a16162f6"), 3, slots).error().Text(),
            "wire: message exceeds maximum size");
  ASSERT_TRUE(DecodeCBORMembers(Hex("a16162f6"), 4, slots).has_value());
  EXPECT_FALSE(slots[0].found);
  EXPECT_TRUE(a.IsNull());
  // A member read as null replaces what an earlier read left.
  a = Value::Uint(9);
  ASSERT_TRUE(DecodeCBORMembers(Hex("a16161f6"), 0, slots).has_value());
  EXPECT_TRUE(slots[0].found);
  EXPECT_TRUE(a.IsNull());
}

TEST(EncodeCBORTest, WritesShortestHeadsAndSortedKeys) {
  struct Case {
    Value v;
    std::string want;
  };
  const Case cases[] = {
      {Value::Uint(0), "00"},
      {Value::Uint(23), "17"},
      {Value::Uint(24), "1818"},
      {Value::Uint(255), "18ff"},
      {Value::Uint(256), "190100"},
      {Value::Uint(65535), "19ffff"},
      {Value::Uint(65536), "1a00010000"},
      {Value::Uint(0xFFFFFFFF), "1affffffff"},
      {Value::Uint(uint64_t{1} << 32), "1b0000000100000000"},
      {Value::Uint(UINT64_MAX), "1bffffffffffffffff"},
      {Value::Int(-1), "20"},
      {Value::Int(-24), "37"},
      {Value::Int(-25), "3818"},
      {Value::Int(std::numeric_limits<int64_t>::min()), "3b7fffffffffffffff"},
      {Value::NegativeInt(UINT64_MAX), "3bffffffffffffffff"},
      {Value::Bool(false), "f4"},
      {Value::Bool(true), "f5"},
      {Value(), "f6"},
      {Value(base::Bytes(24, 0)), "5818" + std::string(48, '0')},
      {Value(""), "60"},
      {Value("\xc3\xbc"), "62c3bc"},
      {Value(List{Value::Uint(1), Value(List{})}), "820180"},
      {Value(Map{{"aa", Value::Uint(1)}, {"b", Value::Uint(2)}, {"a", Value::Uint(3)}}),
       "a3616103616202626161" "01"},
  };
  for (const auto& c : cases) {
    auto got = EncodeCBOR(c.v, 0);
    ASSERT_TRUE(got.has_value()) << c.want << ": " << got.error().Text();
    EXPECT_EQ(ToHex(*got), c.want);
  }
}

TEST(EncodeCBORTest, RefusesValuesItMayNotWrite) {
  const Value cases[] = {
      Value("\xff"),
      Value(Map{{"\xff", Value()}}),
      Value(List{Value(Map{{"k", Value("ok\xc0\xaf")}})}),
      Nested(33, Value::Uint(1)),
      NestedMaps(33, Value()),
  };
  for (const auto& v : cases) {
    auto got = EncodeCBOR(v, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(base::Is(got.error(), kErrUnsupportedValue));
    EXPECT_EQ(got.error().Text(), "encode CBOR: wire: unsupported CBOR value");
  }
}

TEST(EncodeCBORTest, NestingOf32ListsRoundTrips) {
  const Value v = Nested(32, Value::Uint(7));
  auto bytes = EncodeCBOR(v, 0);
  ASSERT_TRUE(bytes.has_value());
  auto back = DecodeCBOR(*bytes, 0);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
  EXPECT_TRUE(EncodeCBOR(NestedMaps(32, Value()), 0).has_value());
}

TEST(CBORTest, ComplexValueRoundTrips) {
  const Value v(Map{
      {"id", Value::Uint(7)},
      {"neg", Value::NegativeInt(uint64_t{1} << 63)},
      {"bytes", Value(base::Bytes{0, 0xFF, 0x10})},
      {"list", Value(List{Value(), Value::Bool(true), Value("\xe6\xb0\xb4"), Value(Map{})})},
      {std::string(300, 'k'), Value(std::string(70000, 'x'))},
  });
  auto bytes = EncodeCBOR(v, 0);
  ASSERT_TRUE(bytes.has_value());
  auto back = DecodeCBOR(*bytes, 0);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
}

TEST(CBORTest, SizeLimitAtAndAboveTheLimit) {
  // A 100-byte text encodes to 102 bytes.
  const Value v(std::string(100, 'a'));
  auto bytes = EncodeCBOR(v, 0);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 102u);
  struct Case {
    int64_t limit;
    bool ok;
  };
  const Case cases[] = {{0, true}, {-1, true}, {102, true}, {103, true}, {101, false}, {1, false}};
  for (const auto& c : cases) {
    auto enc = EncodeCBOR(v, c.limit);
    auto dec = DecodeCBOR(*bytes, c.limit);
    EXPECT_EQ(enc.has_value(), c.ok) << c.limit;
    EXPECT_EQ(dec.has_value(), c.ok) << c.limit;
    if (!c.ok) {
      EXPECT_EQ(enc.error().Text(), "wire: message exceeds maximum size");
      EXPECT_TRUE(base::Is(dec.error(), kErrMessageTooLarge));
    }
  }
  // The size is checked before the form: a long invalid input is too long.
  auto dec = DecodeCBOR(Hex("ffffff"), 2);
  ASSERT_FALSE(dec.has_value());
  EXPECT_TRUE(base::Is(dec.error(), kErrMessageTooLarge));
  // And the value before the size when encoding.
  auto enc = EncodeCBOR(Value("\xff\xff\xff"), 1);
  ASSERT_FALSE(enc.has_value());
  EXPECT_TRUE(base::Is(enc.error(), kErrUnsupportedValue));
}

}  // namespace
}  // namespace quorlet::wire
