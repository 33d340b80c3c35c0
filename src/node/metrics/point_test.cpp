/*
 * Pins down how a Point is written as CBOR bytes and which byte forms are accepted or refused when
 * it is read back. Inputs are spelled as hex so that single heads and lengths stay visible, while
 * expected results are plain Point values compared with ==. The encoder is checked against one
 * complete golden record and against fragments for edge values. The decoder is then checked for
 * lossless round trips, for tolerance of other valid forms, and for refusal of malformed or
 * wrongly typed input.
 */
#include "node/metrics/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/codec.h"

namespace quorlet::node::metrics {
namespace {

base::Bytes Hex(const std::string& hex) { return base::DecodeHex(hex).value(); }

std::string HexOf(const base::Bytes& b) { return base::EncodeHex(b); }

// A text-string item, as hex.
std::string T(const std::string& s) {
  // The length goes into the low five bits of the head, so this works for text of up to 23 bytes.
  // For "ts" the result is 62 74 73.
  base::Bytes b = {static_cast<uint8_t>(0x60 + s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return base::EncodeHex(b);
}

// The integers need heads of different widths: 20 fits in the head itself (14), 100 takes one more
// byte (1864), 1024 two (190400) and the timestamp four (1A6553F100).
Point SamplePoint() {
  Point p;
  p.ts = 1'700'000'000;
  p.cpu_pct = 12.5;
  p.load1 = 0.25;
  p.mem_used = 1024;
  p.mem_total = 4096;
  p.swap_used = 0;
  p.disk = {DiskPoint{"/", 100, 1000}};
  p.net = NetPoint{10, 20};
  p.disk_io = DiskIOPoint{0, 512};
  return p;
}

// A9 opens a map of nine entries. Floats are FB and eight bytes, so 12.5 is FB4029000000000000.
// The disk list is 81, one element, holding an A3 map of three entries.
constexpr char kSampleHex[] =
    "A96274731A6553F100676370755F706374FB4029000000000000656C6F616431"
    "FB3FD0000000000000686D656D5F75736564190400696D656D5F746F74616C19"
    "100069737761705F7573656400646469736B81A3656D6F756E74612F64757365"
    "64186465746F74616C1903E8636E6574A26672785F6270730A6674785F627073"
    "14676469736B5F696FA265725F6270730065775F627073190200";

// Comparing the bytes as well as the decoded value fixes key order and number widths, which a
// round trip alone would not notice.
TEST(PointTest, GoldenSampleRecord) {
  base::Bytes got = EncodePoint(SamplePoint());
  EXPECT_EQ(got.size(), 154u);
  EXPECT_EQ(got, Hex(kSampleHex));
  auto back = DecodePoint(got);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, SamplePoint());
}

TEST(PointTest, EncodingForms) {
  struct Case {
    const char* name;
    Point point;
    std::string want_contains;  // hex that must appear in the encoding
  };
  Point empty_disk;
  Point negative;
  // CBOR stores a negative n as -1 - n, so the argument here is 1699999999, or 6553F0FF. In the
  // same way the smallest int64 below becomes 7FFFFFFFFFFFFFFF.
  negative.ts = -1'700'000'000;
  Point big;
  big.mem_total = std::numeric_limits<uint64_t>::max();
  big.ts = std::numeric_limits<int64_t>::min();
  Point whole_float;
  whole_float.cpu_pct = 100;  // 8 bytes even where a shorter float holds it
  Point nan;
  nan.cpu_pct = NAN;
  nan.load1 = INFINITY;
  Point neg_inf;
  neg_inf.load1 = -INFINITY;
  const Case cases[] = {
      {"empty disk list", empty_disk, T("disk") + "80"},
      {"zero ts", empty_disk, "A9" + T("ts") + "00"},
      {"negative ts uses major type 1", negative, T("ts") + "3A6553F0FF"},
      {"largest unsigned", big, T("mem_total") + "1BFFFFFFFFFFFFFFFF"},
      {"smallest signed", big, T("ts") + "3B7FFFFFFFFFFFFFFF"},
      {"whole float", whole_float, T("cpu_pct") + "FB4059000000000000"},
      {"NaN as half", nan, T("cpu_pct") + "F97E00"},
      {"infinity as half", nan, T("load1") + "F97C00"},
      {"negative infinity as half", neg_inf, T("load1") + "F9FC00"},
  };
  for (const Case& c : cases) {
    std::string got = HexOf(EncodePoint(c.point));
    // Decoding and re-encoding the wanted hex gives it the letter case that HexOf produces, so the
    // search does not depend on how the literals are typed.
    EXPECT_NE(got.find(base::EncodeHex(Hex(c.want_contains))), std::string::npos)
        << c.name << ": " << got;
  }
}

TEST(PointTest, RoundTrip) {
  Point p = SamplePoint();
  p.ts = -5;
  p.cpu_pct = 99.999;
  // The byte FF can't occur in valid UTF-8, so this mount point shows that path bytes survive
  // unchanged. The sizes do not fit in 32 bits.
  p.disk.push_back(DiskPoint{"/mnt/with space \xff", 1ull << 40, 1ull << 41});
  p.swap_used = 1ull << 33;
  auto back = DecodePoint(EncodePoint(p));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, p);
}

TEST(PointTest, LenientDecoding) {
  struct Case {
    const char* name;
    std::string hex;
    Point want;
  };
  // Each expected Point sets just what its input carries; members missing from the input must keep
  // their defaults.
  Point ts5;
  ts5.ts = 5;
  Point cpu;
  cpu.cpu_pct = 1.5;
  Point cpu_int;
  cpu_int.cpu_pct = 7;
  Point cpu_neg;
  cpu_neg.cpu_pct = -3;
  Point disk;
  disk.disk = {DiskPoint{"/a", 1, 2}};
  Point net;
  net.net = NetPoint{3, 4};
  // Worked values: F93E00 is a half float with exponent 0 and fraction 0.5, so 1.5; 22 is -1 - 2 =
  // -3. A skipped value must be consumed whole, including the content of a tag or nested map, or
  // the following "ts" key would be read from the wrong offset.
  const Case cases[] = {
      {"empty map", "A0", Point{}},
      {"null record", "F6", Point{}},
      {"key in other case", "A1" + T("TS") + "05", ts5},
      {"exact key wins over folded", "A2" + T("Ts") + "09" + T("ts") + "05", ts5},
      {"unknown key skipped", "A2" + T("extra") + "A1" + "01" + "8102" + T("ts") + "05", ts5},
      {"unknown tagged value skipped", "A2" + T("x") + "C11A00000001" + T("ts") + "05", ts5},
      {"null member stays zero", "A2" + T("ts") + "F6" + T("disk") + "F6", Point{}},
      {"undefined member stays zero", "A1" + T("ts") + "F7", Point{}},
      {"half float", "A1" + T("cpu_pct") + "F93E00", cpu},
      {"single float", "A1" + T("cpu_pct") + "FA3FC00000", cpu},
      {"integer for a float", "A1" + T("cpu_pct") + "07", cpu_int},
      {"negative integer for a float", "A1" + T("cpu_pct") + "22", cpu_neg},
      {"non-shortest integer head", "A1" + T("ts") + "1B0000000000000005", ts5},
      {"indefinite map", "BF" + T("ts") + "05FF", ts5},
      {"indefinite key text", "A1" + std::string("7F") + "6174" + "6173" + "FF" + "05", ts5},
      {"indefinite disk list", "A1" + T("disk") + "9F" + "A3" + T("mount") + "7F61" + "2F" +
                                   "6161FF" + T("used") + "01" + T("total") + "02" + "FF",
       disk},
      {"net in any case", "A1" + T("NET") + "A2" + T("RX_bps") + "03" + T("tx_BPS") + "04", net},
  };
  for (const Case& c : cases) {
    auto got = DecodePoint(Hex(c.hex));
    // An ASSERT is needed because the next line dereferences the result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(PointTest, RefusedRecords) {
  // Forty one-element lists around a 0 are well formed, so what gets this input refused is its
  // depth.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "81";
  deep += "00";
  // Many bad values sit under the unknown key "x", which shows that skipping a value still checks
  // it. The two integer limits are missed by one: 1B8000000000000000 is 2^63, and
  // 3B8000000000000000 is -2^63 - 1.
  const struct {
    const char* name;
    std::string hex;
  } cases[] = {
      {"empty", ""},
      {"extra data", "A0" "00"},
      {"not a map", "8100"},
      {"text for an integer", "A1" + T("ts") + T("5")},
      {"float for an integer", "A1" + T("ts") + "FB3FF0000000000000"},
      {"negative for an unsigned", "A1" + T("mem_used") + "20"},
      {"int64 overflow", "A1" + T("ts") + "1B8000000000000000"},
      {"int64 underflow", "A1" + T("ts") + "3B8000000000000000"},
      {"text for a float", "A1" + T("load1") + T("x")},
      {"list for the net record", "A1" + T("net") + "80"},
      {"map for the disk list", "A1" + T("disk") + "A0"},
      {"integer key", "A10105"},
      {"truncated", "A2" + T("ts") + "05"},
      {"truncated text", "A1" + T("disk") + "81A16A6D6F"},
      {"claimed length past the end", "A1" + T("x") + "5BFFFFFFFFFFFFFFFF"},
      {"claimed count past the end", "A1" + T("x") + "9BFFFFFFFFFFFFFFFF"},
      {"nesting too deep", "A1" + T("x") + deep},
      {"stray break", "A1" + T("x") + "FF"},
      {"reserved additional information", "A1" + T("x") + "1C"},
      {"indefinite integer", "A1" + T("x") + "1F"},
      {"invalid simple value", "A1" + T("x") + "F801"},
      {"wrong chunk in indefinite text", "A1" + T("x") + "7F4161FF"},
  };
  for (const auto& c : cases) {
    auto got = DecodePoint(Hex(c.hex));
    EXPECT_FALSE(got) << c.name;
  }
}

}  // namespace
}  // namespace quorlet::node::metrics
