/*
 * Feeds ChainPublicKey with hand-written point encodings to fix the border between refused and
 * accepted keys. Hex strings list the bytes in little-endian order and are turned into key text,
 * with the sign bit clear or set, before the check sees them.
 */
#include "trust/key_check.h"

#include <gtest/gtest.h>

#include "base/codec.h"
#include "sig/sig.h"
#include "trust/code.h"
#include "trust/testing/test_keys.h"

namespace quorlet::trust {
namespace {

std::string KeyText(std::string_view hex) { return sig::Encode(base::DecodeHex(hex).value()); }

// Sets the top bit of the last byte: the same y with the other sign of x.
std::string Negated(std::string_view hex) {
  // The hex must decode to at least 32 bytes, or the write to index 31 runs past the end.
  auto bytes = base::DecodeHex(hex).value();
  bytes[31] |= 0x80;
  return sig::Encode(bytes);
}

TEST(ChainPublicKeyTest, RefusesSmallOrderAndNonCanonicalEncodings) {
  const std::vector<std::string_view> small_order = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
  };
  const std::vector<std::string_view> out_of_range = {
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // 2^255 - 1
  };
  for (auto hex : small_order) {
    // Both signs are tried, since a check comparing all 256 bits would miss the variant with the
    // top bit set.
    for (const auto& text : {KeyText(hex), Negated(hex)}) {
      auto st = ChainPublicKey(text);
      ASSERT_FALSE(st) << text;
      EXPECT_TRUE(kTrustID.Matches(st.error()));
    }
  }
  for (auto hex : out_of_range) {
    for (const auto& text : {KeyText(hex), Negated(hex)}) {
      EXPECT_FALSE(ChainPublicKey(text)) << hex;
    }
  }
  // "AAAA" and "AQ" are valid base64url but decode to 3 bytes and 1 byte, so the length refuses
  // them; the third text holds characters outside the alphabet.
  for (std::string_view text : {"", "AAAA", "not base64!", "AQ"}) {
    EXPECT_FALSE(ChainPublicKey(text)) << text;
  }
}

TEST(ChainPublicKeyTest, AcceptsOrdinaryKeysAndTheLargestCanonicalY) {
  EXPECT_TRUE(ChainPublicKey(testing::TestKey::FromLabel("root").pub));
  // p - 2: canonical and of large order as far as this check goes.
  EXPECT_TRUE(
      ChainPublicKey(KeyText("ebffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
  // 2 is no small-order y.
  EXPECT_TRUE(
      ChainPublicKey(KeyText("0200000000000000000000000000000000000000000000000000000000000000")));
}

TEST(ChainPublicKeyTest, RefusesPaddedText) {
  // The key itself is accepted in the test above, so the added padding alone causes the refusal.
  std::string text = testing::TestKey::FromLabel("root").pub + "=";
  EXPECT_FALSE(ChainPublicKey(text));
}

}  // namespace
}  // namespace quorlet::trust
