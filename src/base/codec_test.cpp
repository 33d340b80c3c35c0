/*
 * Checks the codecs against known vectors and against texts they must refuse. The base64 cases run
 * in both directions for both alphabets, while base32 is checked for encoding alone, as it has no
 * decoder.
 */
#include "base/codec.h"

#include <gtest/gtest.h>

namespace quorlet::base {
namespace {

TEST(Base64URL, RFC4648Vectors) {
  struct Case {
    std::string plain, url, std;
  };
  const Case cases[] = {
      {"", "", ""},           {"f", "Zg", "Zg=="},         {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg", "Zm9vYg=="}, {"fooba", "Zm9vYmE", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64URL(AsBytes(c.plain)), c.url);
    EXPECT_EQ(EncodeBase64Std(AsBytes(c.plain)), c.std);
    auto back = DecodeBase64URL(c.url);
    // ASSERT leaves the test here, since dereferencing an empty optional below is undefined.
    ASSERT_TRUE(back) << c.url;
    EXPECT_EQ(AsText(*back), c.plain);
    auto back_std = DecodeBase64Std(c.std);
    ASSERT_TRUE(back_std) << c.std;
    EXPECT_EQ(AsText(*back_std), c.plain);
  }
}

TEST(Base64URL, StrictDecodingRefusals) {
  const char* bad[] = {
      "Zg==",  // padding
      "Zm8=",  // padding
      "Z",     // length 1 mod 4
      "Zh",    // non-zero trailing bits (a lenient decoder reads "f")
      "Zm9",   // non-zero trailing bits
      "Zm 9v", "Zm9v\n", "+/8A", "ab/c", "a+bc",
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeBase64URL(text)) << text;
  // The characters stand for 62, 63 and 60, in bits 111110 111111 111100: 0xfb, 0xff and two zero
  // bits left over.
  auto ff = DecodeBase64URL("-_8");
  ASSERT_TRUE(ff);
  EXPECT_EQ(*ff, (Bytes{0xfb, 0xff}));
}

TEST(Base64Std, RefusesBadPadding) {
  // "Zg=", "Zg" and "Zm9v=" fail on length, "Z===" on the '=' left after two are stripped, "Zh=="
  // on a set trailing bit.
  for (const char* text : {"Zg=", "Zg", "Z===", "Zm9v=", "Zh=="}) {
    EXPECT_FALSE(DecodeBase64Std(text)) << text;
  }
}

TEST(Base32, RFC4648VectorsLowerUnpadded) {
  struct Case {
    std::string plain, want;
  };
  const Case cases[] = {{"", ""},          {"f", "my"},          {"fo", "mzxq"},
                        {"foo", "mzxw6"},  {"foob", "mzxw6yq"},  {"fooba", "mzxw6ytb"},
                        {"foobar", "mzxw6ytboi"}};
  for (const auto& c : cases) EXPECT_EQ(EncodeBase32Lower(AsBytes(c.plain)), c.want);
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(EncodeHex(Bytes{0x00, 0xab, 0xff}), "00abff");
  EXPECT_EQ(*DecodeHex("00ABff"), (Bytes{0x00, 0xab, 0xff}));
  // Refused for its odd length, before a digit is read.
  EXPECT_FALSE(DecodeHex("abc"));
  EXPECT_FALSE(DecodeHex("zz"));
}

}  // namespace
}  // namespace quorlet::base
