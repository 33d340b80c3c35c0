// The audit directory, or the directory above it, renamed away and a copy
// put at its path under a running log (a backup restored): the log fails,
// says so once, and writes nothing more into the directory it held.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "node/audit/testing/log_fixture.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::Begin;

class ReplacedDir : public testing::LogFixture {
 public:
  void SetUp() override { UseStore("state/audit"); }
};

TEST_F(ReplacedDir, FailsTheLogUntilItIsOpenedAgain) {
  for (const std::string level : {"state/audit", "state"}) {
    SCOPED_TRACE(level);
    fs::remove_all(tmp_.Join("state"));
    fs::remove_all(tmp_.Join("away"));
    UseStore("state/audit");
    logged_.clear();
    auto log = FiveRecordsOverTwoDays();
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    const std::string day = std::string(testing::kSecondDay);
    const std::string before = ReadText(day);

    fs::rename(tmp_.Join(level), tmp_.Join("away"));
    fs::copy(tmp_.Join("away"), tmp_.Join(level), fs::copy_options::recursive);
    const std::string held = tmp_.Join("away") + (level == "state" ? "/audit/" : "/") + day;

    auto appended = log->Append(ctx_, Begin());
    ASSERT_FALSE(appended.has_value());
    EXPECT_TRUE(testing::IsStorageError(appended.error()));
    EXPECT_FALSE(log->Ready(ctx_).has_value());
    EXPECT_FALSE(log->Append(ctx_, Begin()).has_value());
    EXPECT_EQ(*base::ReadFile(held), before);
    EXPECT_EQ(ReadText(day), before);
    ASSERT_EQ(logged_.size(), 1u);
    EXPECT_NE(logged_[0].find("\"level\":\"WARN\""), std::string::npos) << logged_[0];
    EXPECT_NE(logged_[0].find(dir_ + " no longer leads to the directory in use"),
              std::string::npos)
        << logged_[0];

    // A restart opens what is at the path, and goes on from its records.
    UseStore("state/audit");
    auto reopened = NewLog();
    ASSERT_TRUE(reopened->Append(ctx_, Begin()).has_value());
    EXPECT_EQ(reopened->Verify(ctx_).status.seq, 6);
  }
}

TEST_F(ReplacedDir, RenamedAwayWithNothingInItsPlace) {
  auto log = FiveRecordsOverTwoDays();
  fs::rename(tmp_.Join("state"), tmp_.Join("away"));
  auto ready = log->Ready(ctx_);
  ASSERT_FALSE(ready.has_value());
  EXPECT_TRUE(testing::IsStorageError(ready.error()));
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("stat " + dir_ + ": no such file or directory"), std::string::npos)
      << logged_[0];
}

}  // namespace
}  // namespace quorlet::node::audit
