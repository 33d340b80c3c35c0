// Where the watch cannot vouch for the day files (no watch given, a file
// system that changes files unreported, a file on another file system, a
// mount over a name), the log says so once and finds every change as the
// stamps show it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/fd.h"
#include "node/audit/testing/bindfs_mount.h"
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

// Neither a watch nor a lease on an overlay's file hears of a write to its
// upper layer's, so each is said once and every check reads the day files.
TEST_F(UnwatchedMounts, AnOverlayIsReadInFullAndAChangeInItsUpperLayerIsFound) {
  testing::ScopedOverlay overlay(tmp_.Path());
  ASSERT_TRUE(overlay.Mounted());
  UseStore("merged/audit");
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("its file system (overlayfs) may change a file without telling a "
                             "watch"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("audit: the kernel cannot tell who may write a day file: every "
                             "check reads it in full"),
            std::string::npos)
      << warnings[1];
  EXPECT_NE(warnings[1].find("its file system (overlayfs) may be written through files a lease "
                             "does not see"),
            std::string::npos)
      << warnings[1];

  // A watch on the overlay's file hears nothing of this.
  const std::string upper = tmp_.Join("upper/audit/") + std::string(testing::kFirstDay);
  const size_t first = testing::Lines(*base::ReadFile(upper))[0].size() + 1;
  ASSERT_EQ(::truncate(upper.c_str(), static_cast<off_t>(first)), 0);
  auto appended = log->Append(ctx_, Begin());
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(testing::IsStorageError(appended.error()));
  // The next is the log's failure.
  EXPECT_EQ(Warnings().size(), 3u);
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
  // Only the log's failure: a mount over a name needs no warning of its own.
  const auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("audit: the audit log has failed"), std::string::npos) << warnings[0];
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

TEST_F(UnwatchedMounts, AChangeOnTheFarSideOfAFuseMountIsFoundAtTheNextAppend) {
  ASSERT_TRUE(fs::create_directory(tmp_.Join("backing")));
  ASSERT_TRUE(fs::create_directory(tmp_.Join("fuse")));
  testing::ScopedBindfs fuse(tmp_.Join("backing"), tmp_.Join("fuse"));
  if (!fuse.Mounted()) GTEST_SKIP() << "bindfs cannot mount here";
  UseStore("fuse/audit");
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());

  // Changed underneath, its modification time put back: only its change
  // time tells, and the kernel's copy of it is stale until asked again.
  const std::string past = tmp_.Join("backing/audit/") + std::string(testing::kFirstDay);
  struct stat before;
  ASSERT_EQ(::stat(past.c_str(), &before), 0);
  {
    base::UniqueFd fd(::open(past.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    ASSERT_EQ(::pwrite(fd.Get(), "9", 1, 7), 1);
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, past.c_str(), times, 0), 0);
  auto appended = log->Append(ctx_, Begin());
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(testing::IsStorageError(appended.error()));
}

}  // namespace
}  // namespace quorlet::node::audit
