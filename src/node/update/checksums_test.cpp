/*
 * Runs VerifyChecksums over checksum files put together from real SHA-256 digests of short
 * strings. A table varies the layout of the lines, the digest and the name, and gives for each
 * case either success or the exact error wanted. A second test keeps the file fixed and changes
 * the artifact.
 */
#include "node/update/checksums.h"

#include <string>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "crypto/hash.h"
#include "node/update/errors.h"

namespace quorlet::node::update {
namespace {

constexpr char kName[] = "quorlet_1.4.0_linux_amd64.tar.gz";

// Only a to f change, which is all that hex digits need. Applied to kName it gives
// "quorlEt_1.4.0_linux_AmD64.tAr.gz", enough for the case about letter case.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

TEST(VerifyChecksums, FindsTheArtifactsLine) {
  const std::string artifact = "archive bytes";
  const std::string good = base::EncodeHex(crypto::Sha256(base::AsBytes(artifact)));
  const std::string bad = base::EncodeHex(crypto::Sha256(base::AsBytes("other bytes")));
  // The cases that cut or extend the digest rely on this length.
  ASSERT_EQ(good.size(), 64u);
  // A well-formed line for another name, with a digest that does not fit the artifact: reading it
  // by mistake would give a mismatch.
  const std::string other = bad + "  quorlet_1.4.0_linux_arm64.tar.gz\n";

  struct Case {
    std::string name, file;
    const base::Error* want;  // null for success
  };
  // Once the name is found, an unusable digest is a mismatch and never a missing entry, hence
  // ErrChecksumMismatch for 62, 63 and 66 digits. A line without a space after trimming is no
  // entry at all, which covers the name alone and the tab-only case. The commented-out line among
  // the successes has the wrong digest, so reading it would show.
  const Case cases[] = {
      {"two spaces", other + good + "  " + kName + "\n", nullptr},
      {"one space", good + " " + kName, nullptr},
      {"spaces and tabs", good + " \t \t" + kName + "\n", nullptr},
      {"upper-case digest", Upper(good) + "  " + kName + "\n", nullptr},
      {"mixed-case digest", Upper(good.substr(0, 31)) + good.substr(31) + "  " + kName, nullptr},
      {"CR line ends", other.substr(0, other.size() - 1) + "\r\n" + good + "  " + kName + "\r\n",
       nullptr},
      {"surrounding spaces", "\t  " + good + "  " + kName + "  \n", nullptr},
      {"comments and blank lines",
       "# " + bad + "  " + kName + "\n\n  \n#\n" + good + "  " + kName + "\n", nullptr},
      {"first of two lines decides, good first", good + "  " + kName + "\n" + bad + "  " + kName,
       nullptr},
      {"first of two lines decides, bad first",
       bad + "  " + kName + "\n" + good + "  " + kName + "\n", &ErrChecksumMismatch},
      {"wrong digest", other + bad + "  " + kName + "\n", &ErrChecksumMismatch},
      {"63 digits", good.substr(0, 63) + "  " + kName + "\n", &ErrChecksumMismatch},
      {"62 digits", good.substr(0, 62) + "  " + kName + "\n", &ErrChecksumMismatch},
      {"66 digits", good + "00  " + kName + "\n", &ErrChecksumMismatch},
      {"digest and a prefix", "sha256:" + good + "  " + kName + "\n", &ErrChecksumMismatch},
      {"not hex", std::string(64, 'g') + "  " + kName + "\n", &ErrChecksumMismatch},
      {"name alone after spaces", std::string("  ") + kName + "\n", &ErrNoChecksumEntry},
      {"tab only", good + "\t" + kName + "\n", &ErrNoChecksumEntry},
      {"star before the name", good + " *" + kName + "\n", &ErrNoChecksumEntry},
      {"other letter case", good + "  " + Upper(kName) + "\n", &ErrNoChecksumEntry},
      {"name is a prefix", good + "  " + kName + ".sig\n", &ErrNoChecksumEntry},
      {"commented out", "#" + good + "  " + kName + "\n", &ErrNoChecksumEntry},
      {"other names only", other, &ErrNoChecksumEntry},
      {"empty file", "", &ErrNoChecksumEntry},
  };
  for (const Case& c : cases) {
    auto got = VerifyChecksums(base::AsBytes(c.file), base::AsBytes(artifact), kName);
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(base::Is(got.error(), *c.want)) << c.name << ": " << got.error().Text();
      // The text is the fixed one, with no detail added around it.
      EXPECT_EQ(got.error().Text(), c.want->Text()) << c.name;
    }
  }
}

TEST(VerifyChecksums, ChecksTheArtifactItself) {
  const std::string file =
      base::EncodeHex(crypto::Sha256(base::AsBytes("archive bytes"))) + "  " + kName + "\n";
  EXPECT_TRUE(VerifyChecksums(base::AsBytes(file), base::AsBytes("archive bytes"), kName));
  // The file is unchanged and one letter of the artifact differs, so the digest must be computed
  // from the bytes passed in.
  auto got = VerifyChecksums(base::AsBytes(file), base::AsBytes("archive byteS"), kName);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrChecksumMismatch));
  // The empty artifact has a digest like any other.
  const std::string empty = base::EncodeHex(crypto::Sha256({})) + " " + kName;
  EXPECT_TRUE(VerifyChecksums(base::AsBytes(empty), {}, kName));
}

}  // namespace
}  // namespace quorlet::node::update
