// Where the watch cannot vouch for the day files (no watch given, a file
// system that changes files unreported, a file on another file system, a
// mount over a name), the log says so once and finds every change as the
// stamps show it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/fd.h"
#include "node/audit/testing/counting_store.h"
#include "node/audit/testing/log_fixture.h"
#include "node/audit/testing/own_mounts.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::Begin;
using testing::CountingStore;
using testing::Stamps;

// A store whose watch cannot be set up.
class NoWatchToGive : public testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  base::Result<std::unique_ptr<DirWatch>> WatchFiles() override {
    return base::Fail(base::Error("inotify_init1: too many open files"));
  }
};

class UnwatchedDays : public testing::LogFixture {
 public:
  // The warnings logged, each asserted to be one.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> warnings;
    for (const std::string& line : logged_) {
      if (line.find("\"level\":\"WARN\"") != std::string::npos) warnings.push_back(line);
    }
    return warnings;
  }
  // The past day file's content with one digit of its first record changed.
  std::string TamperedPast() const {
    std::string content = ReadText(std::string(testing::kFirstDay));
    content[7] = '9';
    return content;
  }
};

TEST_F(UnwatchedDays, AWatchThatCannotBeSetUpIsToldOnce) {
  NoWatchToGive store(*files_);
  auto log = FiveRecordsOverTwoDays(&store);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  }
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("audit: no watch on the audit directory: every check looks at the "
                             "stamps of every day file"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("\"err\":\"inotify_init1: too many open files\""), std::string::npos)
      << warnings[0];
}

// The same in a mount namespace of the test's own, taken before any store
// is opened, so that the stores see what the test mounts.
class UnwatchedMounts : public UnwatchedDays {
 public:
  void SetUp() override {
    if (!testing::OwnMounts()) GTEST_SKIP() << "mounting needs root";
    UnwatchedDays::SetUp();
  }
};

TEST_F(UnwatchedMounts, AnOverlayIsCheckedByStampsAndAChangeInItsUpperLayerIsFound) {
  testing::ScopedOverlay overlay(tmp_.Path());
  ASSERT_TRUE(overlay.Mounted());
  UseStore("merged/audit");
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("its file system (overlayfs) may change a file without telling a "
                             "watch"),
            std::string::npos)
      << warnings[0];

  // A watch on the overlay's file hears nothing of this.
  const std::string upper = tmp_.Join("upper/audit/") + std::string(testing::kFirstDay);
  const size_t first = testing::Lines(*base::ReadFile(upper))[0].size() + 1;
  ASSERT_EQ(::truncate(upper.c_str(), static_cast<off_t>(first)), 0);
  auto appended = log->Append(ctx_, Begin());
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(testing::IsStorageError(appended.error()));
  EXPECT_EQ(Warnings().size(), 1u);
}

TEST_F(UnwatchedMounts, ACopyMountedOverASettledDayFileIsFound) {
  UseStore("mounted/audit");
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  const std::string copy = tmp_.Join("copy");
  std::ofstream(copy, std::ios::binary) << TamperedPast();
  ASSERT_EQ(::chmod(copy.c_str(), 0600), 0);
  testing::ScopedMount over(copy, Path(std::string(testing::kFirstDay)), nullptr, MS_BIND);
  ASSERT_TRUE(over.Mounted());
  auto appended = log->Append(ctx_, Begin());
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(testing::IsStorageError(appended.error()));
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(UnwatchedMounts, ADayFileOnAnotherFileSystemIsToldOnceAndCheckedByItsStamps) {
  UseStore("mounted/audit");
  WriteFiveRecordsOverTwoDays();
  ASSERT_TRUE(fs::create_directory(tmp_.Join("tmpfs")));
  testing::ScopedMount tmpfs("tmpfs", tmp_.Join("tmpfs"), "tmpfs");
  ASSERT_TRUE(tmpfs.Mounted());
  const std::string other = tmp_.Join("tmpfs/day");
  fs::copy_file(Path(std::string(testing::kFirstDay)), other);
  testing::ScopedMount over(other, Path(std::string(testing::kFirstDay)), nullptr, MS_BIND);
  ASSERT_TRUE(over.Mounted());
  CountingStore store(*files_, Stamps::kAsIs);
  auto log = NewLog(&store);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("cannot watch 2026-01-02.jsonl: not on the directory's file system"),
            std::string::npos)
      << warnings[0];
  // Looked at in every check, through the stamps.
  EXPECT_EQ(store.Opens(testing::kFirstDay), 4);
  const std::string tampered = TamperedPast();
  std::ofstream(other, std::ios::binary | std::ios::trunc) << tampered;
  EXPECT_FALSE(log->Append(ctx_, Begin()).has_value());
}

}  // namespace
}  // namespace quorlet::node::audit
