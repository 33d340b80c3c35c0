#include "version/version.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace quorlet::version {
namespace {

TEST(VersionTest, ReleaseVersionIsAReleaseOrASnapshotOfTheCommit) {
  const std::string release(ReleaseVersion());
  static const std::regex snapshot("v0\\.0\\.0-SNAPSHOT-[0-9a-f]{7}");
  static const std::regex tagged("v[0-9A-Za-z.+-]+");
  ASSERT_TRUE(std::regex_match(release, tagged)) << release;
  if (release.starts_with("v0.0.0-SNAPSHOT-")) {
    EXPECT_TRUE(std::regex_match(release, snapshot)) << release;
    const std::string commit = Commit();
    if (commit != "unknown") {
      EXPECT_EQ(release.substr(16), commit.substr(0, 7));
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
  for (const auto& c : cases) {
    EXPECT_EQ(CommitOf(c.build_commit, c.vcs_revision), c.want) << c.build_commit;
  }
}

}  // namespace
}  // namespace quorlet::version
