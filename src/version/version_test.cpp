/*
 * Checks the values built into this binary by their shape, since they differ between builds, and
 * checks the choice of commit on fixed inputs through CommitOf.
 */
#include "version/version.h"

#include <string>

#include <gtest/gtest.h>

namespace quorlet::version {
namespace {

bool AllOf(std::string_view text, std::string_view allowed) {
  // find_first_not_of also gives npos for empty text, so that is refused first.
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

TEST(VersionTest, ReleaseVersionIsAReleaseOrASnapshotOfTheCommit) {
  const std::string release(ReleaseVersion());
  // Must end the test on failure, as substr(1) below would throw on an empty string.
  ASSERT_TRUE(release.starts_with("v")) << release;
  EXPECT_TRUE(AllOf(release.substr(1),
                    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz.+-"))
      << release;
  constexpr std::string_view kSnapshot = "v0.0.0-SNAPSHOT-";
  if (release.starts_with(kSnapshot)) {
    const std::string digits = release.substr(kSnapshot.size());
    EXPECT_EQ(digits.size(), 7u) << release;
    EXPECT_TRUE(AllOf(digits, "0123456789abcdef")) << release;
    const std::string commit = Commit();
    // With no known commit there is nothing to hold the digits against.
    if (commit != "unknown") {
      EXPECT_EQ(digits, commit.substr(0, 7));
    }
  }
}

TEST(VersionTest, CommitIsSetForEveryBuild) {
  EXPECT_FALSE(Commit().empty());
  EXPECT_FALSE(BuildCommit().empty());
}

TEST(VersionTest, CommitPrefersTheBuildCommitThenTheRevision) {
  struct Case {
    const char* build_commit;
    const char* vcs_revision;
    const char* want;
  } cases[] = {
      {"unknown", "", "unknown"},
      {"unknown", "0123456789abcdef0123456789abcdef01234567",
       "0123456789abcdef0123456789abcdef01234567"},
      {"fedcba9876543210fedcba9876543210fedcba98", "0123456789abcdef0123456789abcdef01234567",
       "fedcba9876543210fedcba9876543210fedcba98"},
      {"", "0123456", ""},
  };
  // The last row pins that an empty build commit still wins over "0123456".
  for (const auto& c : cases) {
    EXPECT_EQ(CommitOf(c.build_commit, c.vcs_revision), c.want) << c.build_commit;
  }
}

}  // namespace
}  // namespace quorlet::version
