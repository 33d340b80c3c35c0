// Published CBOR examples: RFC 8949 Appendix A (read from the shared
// vectors) and the not-well-formed items of its Appendix F.1.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wire/cbor.h"
#include "wire/errors.h"
#include "wire/testing/hex.h"

namespace quorlet::wire {
namespace {

using testing::Hex;
using testing::ToHex;

nlohmann::json LoadAppendixA() {
  std::ifstream in(QUORLET_VECTORS_DIR "/cbor/appendix_a.json");
  if (!in) return nullptr;
  return nlohmann::json::parse(in, nullptr, false);
}

// Whether an example lies inside the deterministic subset, judged from its
// bytes alone: definite lengths, no tags, no floats or simple values other
// than false/true/null, and text keys.
bool InsideSubset(const nlohmann::json& row, const base::Bytes& bytes) {
  if (!row.at("roundtrip").get<bool>()) return false;  // indefinite lengths, long floats
  const uint8_t major = bytes[0] >> 5;
  if (major == 6) return false;
  if (major == 7) return bytes[0] >= 0xF4 && bytes[0] <= 0xF6;
  if (major == 5 && bytes.size() > 1 && (bytes[1] >> 5) != 3) return false;
  return true;
}

// The value as the vector file writes it; bytes have no JSON form.
std::optional<nlohmann::json> ToJSON(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull: return nlohmann::json(nullptr);
    case Value::Kind::kBool: return nlohmann::json(*v.AsBool());
    case Value::Kind::kInteger:
      if (auto u = v.AsUint()) return nlohmann::json(*u);
      if (auto i = v.AsInt64()) return nlohmann::json(*i);
      // Below -2^63 the file holds a float.
      return nlohmann::json(-1.0 - static_cast<double>(v.AsInteger()->argument));
    case Value::Kind::kBytes: return std::nullopt;
    case Value::Kind::kText: return nlohmann::json(*v.AsText());
    case Value::Kind::kList: {
      auto out = nlohmann::json::array();
      for (const Value& item : *v.AsList()) {
        auto j = ToJSON(item);
        if (!j) return std::nullopt;
        out.push_back(*j);
      }
      return out;
    }
    case Value::Kind::kMap: {
      auto out = nlohmann::json::object();
      for (const auto& e : *v.AsMap()) {
        auto j = ToJSON(e.value);
        if (!j) return std::nullopt;
        out[e.key] = *j;
      }
      return out;
    }
  }
  return std::nullopt;
}

TEST(CBORVectorsTest, AppendixA) {
  const nlohmann::json rows = LoadAppendixA();
  ASSERT_TRUE(rows.is_array()) << "cannot read " QUORLET_VECTORS_DIR "/cbor/appendix_a.json";
  int inside = 0;
  int outside = 0;
  for (const auto& row : rows) {
    const std::string hex = row.at("hex").get<std::string>();
    const base::Bytes bytes = Hex(hex);
    auto got = DecodeCBOR(bytes, 0);
    if (!InsideSubset(row, bytes)) {
      ++outside;
      ASSERT_FALSE(got.has_value()) << hex;
      EXPECT_TRUE(base::Is(got.error(), kErrInvalidCBOR)) << hex;
      continue;
    }
    ++inside;
    ASSERT_TRUE(got.has_value()) << hex;
    auto again = EncodeCBOR(*got, 0);
    ASSERT_TRUE(again.has_value()) << hex;
    EXPECT_EQ(ToHex(*again), hex);
    if (row.contains("decoded")) {
      auto j = ToJSON(*got);
      ASSERT_TRUE(j.has_value()) << hex;
      EXPECT_EQ(*j, row.at("decoded")) << hex;
    } else {
      ASSERT_TRUE(got->IsBytes()) << hex;
      EXPECT_EQ(row.at("diagnostic").get<std::string>(), "h'" + ToHex(*got->AsBytes()) + "'");
    }
  }
  // Guards the classification above against judging everything one way.
  EXPECT_EQ(inside, 36);
  EXPECT_EQ(outside, 46);
}

TEST(CBORVectorsTest, NotWellFormedItemsOfAppendixF1) {
  const char* cases[] = {
      // End of input in a head.
      "18", "19", "1a", "1b", "1901", "1a0102", "1b01020304050607", "38", "58", "78", "98",
      "9a01ff00", "b8", "d8", "f8", "f900", "fa0000", "fb000000",
      // Definite-length strings with short data.
      "41", "61", "5affffffff00", "5bffffffffffffffff010203", "7affffffff00",
      "7b7fffffffffffffff010203",
      // Definite-length maps and arrays not closed with enough items.
      "81", "818181818181818181", "8200", "a1", "a20102", "a100", "a2000000",
      // Tag number not followed by tag content.
      "c0",
      // Indefinite-length strings not closed by a break.
      "5f4100", "7f6100",
      // Indefinite-length maps and arrays not closed by a break.
      "9f", "9f0102", "bf", "bf01020102", "819f", "9f8000", "9f9f9f9f9fffffffff",
      "9f819f819f9fffffff",
      // Reserved additional information values.
      "1c", "1d", "1e", "3c", "3d", "3e", "5c", "5d", "5e", "7c", "7d", "7e", "9c", "9d", "9e",
      "bc", "bd", "be", "dc", "dd", "de", "fc", "fd", "fe",
      // Reserved two-byte encodings of simple values.
      "f800", "f801", "f818", "f81f",
      // Indefinite-length string chunks not of the correct type.
      "5f00ff", "5f21ff", "5f6100ff", "5f80ff", "5fa0ff", "5fc000ff", "5fe0ff", "7f4100ff",
      // Indefinite-length string chunks not of definite length.
      "5f5f4100ffff", "7f7f6100ffff",
      // A break on its own.
      "ff",
      // A break in a definite-length array, map or tag.
      "81ff", "8200ff", "a1ff", "a1ff00", "a100ff", "a20000ff", "9f81ff", "9f829f819f9fffffffff",
      // A break in the value position of an indefinite-length map.
      "bf00ff", "bf000000ff",
      // Major types 0, 1 and 6 with additional information 31.
      "1f", "3f", "df",
  };
  for (const char* hex : cases) {
    auto got = DecodeCBOR(Hex(hex), 0);
    ASSERT_FALSE(got.has_value()) << hex;
    EXPECT_EQ(got.error().Text(), "wire: invalid CBOR") << hex;
  }
}

}  // namespace
}  // namespace quorlet::wire
