/*
 * Checks fingerprints of two fixed keys and the error text for key texts that the parser refuses.
 */
#include "cmd/quorlet/device/fingerprint.h"

#include <gtest/gtest.h>

namespace quorlet::cmd {
namespace {

TEST(KeyFingerprintTest, TenDigestBytesInFourGroups) {
  struct Case {
    std::string key;
    std::string fingerprint;
  };
  // Each key text has 43 characters, the unpadded base64 length of 32 bytes.
  const std::vector<Case> cases = {
      // 32 zero bytes.
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "CSM7-NBFR-CAYQ-EV4F"},
      // The bytes 0 to 31.
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "CC6W-TAB6-RGSP-D48J"},
  };
  for (const Case& c : cases) {
    auto got = KeyFingerprint(c.key);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.fingerprint);
  }
}

TEST(KeyFingerprintTest, RefusesKeysThatAreNotStrict32Bytes) {
  struct Case {
    std::string key;
    std::string error;
  };
  // Padding and '+', which the URL alphabet lacks, fail as encoding; the shorter text and the
  // empty one decode, but not to 32 bytes.
  const std::vector<Case> cases = {
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "sig: invalid encoding"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "sig: invalid key"},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+", "sig: invalid encoding"},
      {"", "sig: invalid key"},
  };
  for (const Case& c : cases) {
    auto got = KeyFingerprint(c.key);
    ASSERT_FALSE(got.has_value()) << c.key;
    EXPECT_EQ(got.error().Text(), c.error) << c.key;
  }
}

}  // namespace
}  // namespace quorlet::cmd
