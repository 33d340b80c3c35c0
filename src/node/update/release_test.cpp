/*
 * Checks asset selection on Release values built in memory, with no fetching or parsing. The
 * archive test runs each name alone and then the whole list in both orders, taking the expected
 * result from the table's own flags. The checksum test sets near misses beside the exact names.
 */
#include "node/update/release.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/update/errors.h"

namespace quorlet::node::update {
namespace {

// The URL is derived from the name, so a test can tell that the chosen asset kept its own URL.
Asset Named(const std::string& name) { return {name, "https://example.invalid/d/" + name}; }

TEST(SelectArchive, TakesTheFirstMatchingArchiveInEitherOrder) {
  struct Case {
    std::string name;
    bool matches;  // for "linux" and "amd64"
  };
  // The refused names mostly miss by one detail: a longer piece ("amd64v3", "linuxamd64"), another
  // prefix or another ending. "QUORLET_AMD64..LINUX.TAR.GZ" passes because case, the order of the
  // pieces and the empty piece between the two dots do not matter.
  const std::vector<Case> cases = {
      {"checksums.txt", false},
      {"quorlet_1.4.0_linux_amd64v3.tar.gz", false},
      {"quorlet_1.4.0_Linux_AMD64.tar.gz", true},
      {"quorlet-1.4.0-linux-amd64.tar.gz", false},
      {"quorlet_1.4.0_linux_amd64.zip", false},
      {"quorlet_1.4.0_linux_amd64.tar.gz", true},
      {"quorlet_1.4.0_linux_arm64.tar.gz", false},
      {"quorlet_1.4.0_darwin_amd64.tar.gz", false},
      {"quorlet_1.4.0_linux_amd64.tar.gz.minisig", false},
      {"quorlet_1.4.0_linuxamd64.tar.gz", false},
      {"xquorlet_1.4.0_linux_amd64.tar.gz", false},
      {"quorlet_1.4.0_linux_x86-amd64.tar.gz", true},
      {"QUORLET_AMD64..LINUX.TAR.GZ", true},
      {"quorlet_linux__amd64.tar.gz", true},
      {"quorlet_1.4.0_linux_amd64.tar.gz", true},  // listed twice
  };
  for (const Case& c : cases) {
    auto alone = Release{"v1.4.0", {Named(c.name)}}.SelectArchive("linux", "amd64");
    if (c.matches) {
      ASSERT_TRUE(alone.has_value()) << c.name;
      EXPECT_EQ(alone->name, c.name);
      EXPECT_EQ(alone->url, "https://example.invalid/d/" + c.name);
    } else {
      ASSERT_FALSE(alone.has_value()) << c.name << " chosen";
      EXPECT_TRUE(base::Is(alone.error(), ErrAssetNotFound)) << c.name;
    }
  }
  // As listed, the first match is "quorlet_1.4.0_Linux_AMD64.tar.gz"; reversed, it is the
  // lower-case name from the last row. A selection that preferred one spelling would fail in one
  // of the two rounds.
  for (const bool reversed : {false, true}) {
    std::vector<Case> order = cases;
    if (reversed) std::ranges::reverse(order);
    Release release{"v1.4.0", {}};
    for (const Case& c : order) release.assets.push_back(Named(c.name));
    const auto first = std::ranges::find(order, true, &Case::matches);
    // Without a matching row, `first` could not be dereferenced below.
    ASSERT_NE(first, order.end());
    auto got = release.SelectArchive("linux", "amd64");
    ASSERT_TRUE(got.has_value()) << reversed;
    EXPECT_EQ(got->name, first->name) << reversed;
    // The operating system and architecture are lower-cased too.
    auto upper = release.SelectArchive("LINUX", "Amd64");
    ASSERT_TRUE(upper.has_value()) << reversed;
    EXPECT_EQ(upper->name, first->name) << reversed;
  }
  // An empty list is an ordinary failure, too.
  EXPECT_FALSE(Release{}.SelectArchive("linux", "amd64").has_value());
}

// Near misses precede both exact names, so a comparison that ignored case or looked only at the
// beginning would pick the wrong asset.
TEST(SelectArchive, ChecksumAssetsMatchTheirExactName) {
  const Release release{"v1.4.0",
                        {Named("Checksums.txt"), Named("checksums.txt.minisig.txt"),
                         Named("checksums.txt.minisig"), Named("CHECKSUMS.TXT.MINISIG"),
                         Named("checksums.txt"), Named("checksums.txt.sig")}};
  auto sums = release.ChecksumsAsset();
  ASSERT_TRUE(sums.has_value());
  EXPECT_EQ(sums->name, "checksums.txt");
  EXPECT_EQ(sums->url, "https://example.invalid/d/checksums.txt");
  auto sig = release.ChecksumsSigAsset();
  ASSERT_TRUE(sig.has_value());
  EXPECT_EQ(sig->name, "checksums.txt.minisig");

  // The first of two with the name is taken.
  const Release twice{"v1.4.0", {{"checksums.txt", "https://a.invalid/1"},
                                 {"checksums.txt", "https://a.invalid/2"}}};
  EXPECT_EQ(twice.ChecksumsAsset().value().url, "https://a.invalid/1");

  // Both names differ from the wanted ones in case alone, and neither may be found.
  const Release none{"v1.4.0", {Named("Checksums.txt"), Named("checksums.txt.Minisig")}};
  ASSERT_FALSE(none.ChecksumsAsset().has_value());
  EXPECT_TRUE(base::Is(none.ChecksumsAsset().error(), ErrAssetNotFound));
  ASSERT_FALSE(none.ChecksumsSigAsset().has_value());
  EXPECT_TRUE(base::Is(none.ChecksumsSigAsset().error(), ErrAssetNotFound));
}

}  // namespace
}  // namespace quorlet::node::update
