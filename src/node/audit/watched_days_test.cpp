// With the kernel's watch, a readiness check or an append looks at no past
// day file that no change was reported of, and still refuses every change
// of one before the next append, as it does without the watch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "node/audit/testing/counting_store.h"
#include "node/audit/testing/file_systems.h"
#include "node/audit/testing/log_fixture.h"
#include "node/audit/testing/own_mounts.h"
#include "node/audit/testing/test_names.h"
#include "node/audit/testing/watch_overflow.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::Begin;
using testing::CountingStore;
using testing::Lines;
using testing::Stamps;
using testing::Watch;

struct WatchedChange {
  std::string name;
  std::function<void(testing::LogFixture&, const std::string& path)> make;
  // Whether the change is sure to give the file another stamp, whatever the
  // resolution of the file system's clock: only then is it seen without
  // the watch, given settled stamps.
  bool restamps;
};

void PrintTo(const WatchedChange& change, std::ostream* os) { *os << change.name; }

using WatchedCase = std::tuple<WatchedChange, Watch>;

std::vector<WatchedCase> WatchedCases(const std::vector<WatchedChange>& changes) {
  std::vector<WatchedCase> cases;
  for (const WatchedChange& change : changes) {
    cases.emplace_back(change, Watch::kKernel);
    if (change.restamps) cases.emplace_back(change, Watch::kNone);
  }
  return cases;
}

std::string WatchedCaseName(const ::testing::TestParamInfo<WatchedCase>& info) {
  return testing::TestNameOf(std::get<0>(info.param).name + "_" +
                             testing::WatchName(std::get<1>(info.param)));
}

// The log over a store whose past files are settled, as a running node's
// are, after a first check that verified them.
class WatchedDays : public testing::LogFixture, public ::testing::WithParamInterface<WatchedCase> {
 public:
  std::unique_ptr<Log> Settled(CountingStore& store) {
    auto log = FiveRecordsOverTwoDays(&store);
    EXPECT_TRUE(log->Ready(ctx_).has_value());
    store.ResetCounts();
    return log;
  }
  std::string PastPath() const { return Path(std::string(testing::kFirstDay)); }
};

// Writes `bytes` at `at` in place, keeping the inode and the size.
void WriteInPlace(const std::string& path, off_t at, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.Valid());
  ASSERT_EQ(::pwrite(fd.Get(), bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
}

class TamperBetweenAppends : public WatchedDays {};

TEST_P(TamperBetweenAppends, IsRefusedAtTheNextAppend) {
  const auto& [change, watch] = GetParam();
  CountingStore store(*files_, Stamps::kSettled, watch);
  auto log = Settled(store);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  change.make(*this, PastPath());
  auto appended = log->Append(ctx_, Begin());
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(testing::IsStorageError(appended.error()));
  EXPECT_TRUE(testing::IsStorageError(log->Ready(ctx_).error()));
  EXPECT_EQ(Lines(ReadText(std::string(testing::kSecondDay))).size(), 4u);
}

std::vector<WatchedChange> Tampering() {
  return {
      {"rewritten in place, same size",
       [](testing::LogFixture&, const std::string& path) { WriteInPlace(path, 7, "9"); }, false},
      {"rewritten in place, first record dropped",
       [](testing::LogFixture&, const std::string& path) {
         const std::string second = Lines(*base::ReadFile(path))[1] + "\n";
         base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
         ASSERT_EQ(::write(fd.Get(), second.data(), second.size()),
                   static_cast<ssize_t>(second.size()));
       },
       true},
      {"truncated to its first record",
       [](testing::LogFixture&, const std::string& path) {
         const size_t first = Lines(*base::ReadFile(path))[0].size() + 1;
         ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(first)), 0);
       },
       true},
      {"replaced by rename with one byte changed",
       [](testing::LogFixture& t, const std::string& path) {
         std::string content = *base::ReadFile(path);
         content[content.find("d_0")] = 'D';
         const std::string other = t.tmp_.Join("other");
         std::ofstream(other, std::ios::binary) << content;
         ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
         fs::rename(other, path);
       },
       true},
      {"removed", [](testing::LogFixture&, const std::string& path) { fs::remove(path); }, true}};
}

INSTANTIATE_TEST_SUITE_P(PastDayFile, TamperBetweenAppends,
                         ::testing::ValuesIn(WatchedCases(Tampering())), WatchedCaseName);

// A change of attributes alone, after which the file is still one the store
// reads.
class AttributesAlone : public WatchedDays {};

TEST_P(AttributesAlone, LeadToAFullCheckThatPasses) {
  const auto& [change, watch] = GetParam();
  CountingStore store(*files_, Stamps::kSettled, watch);
  auto log = Settled(store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  ASSERT_EQ(store.Reads(testing::kFirstDay), 0);
  change.make(*this, PastPath());
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Reads(testing::kFirstDay), 1);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  // Checked once: the file is trusted again.
  EXPECT_EQ(store.Reads(testing::kFirstDay), 1);
  EXPECT_FALSE(log->Verify(ctx_).error.has_value());
}

std::vector<WatchedChange> AttributeChanges() {
  return {{"mode changed and put back",
           [](testing::LogFixture&, const std::string& path) {
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
             ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
           },
           false},
          {"owner set again",
           [](testing::LogFixture&, const std::string& path) {
             ASSERT_EQ(::chown(path.c_str(), ::geteuid(), ::getegid()), 0);
           },
           false},
          {"times set as they were",
           [](testing::LogFixture&, const std::string& path) {
             struct stat st;
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             const struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
           },
           false},
          {"modification time set a day back",
           [](testing::LogFixture&, const std::string& path) {
             struct stat st;
             ASSERT_EQ(::stat(path.c_str(), &st), 0);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             times[1].tv_sec -= 86400;
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
           },
           true}};
}

INSTANTIATE_TEST_SUITE_P(PastDayFile, AttributesAlone,
                         ::testing::ValuesIn(WatchedCases(AttributeChanges())), WatchedCaseName);

// Another process's shared writable mapping of a past day file, through
// which it writes only after the log has looked at the file: the kernel
// reports such a write only at the last close of the file, and on tmpfs a
// write into a page already written moves no time stamp.
struct Mapping {
  std::string name;
  bool before_open;  // mapped, and a page written, before the log opened
  bool keep_fd;      // the descriptor it was mapped from stays open
};

void PrintTo(const Mapping& mapping, std::ostream* os) { *os << mapping.name; }

class SharedMapping : public testing::LogFixture, public ::testing::WithParamInterface<Mapping> {};

TEST_P(SharedMapping, AWriteThroughItIsRefusedAtTheNextAppend) {
  const Mapping& mapping = GetParam();
  testing::FileSystems file_systems(tmp_.Path());
  ASSERT_TRUE(file_systems.Mounted());
  // Without a watch, only the kernel's answer of who may write the file
  // tells that it may have changed.
  std::vector<std::pair<std::string, Watch>> runs;
  for (const std::string& dir : file_systems.Names()) {
    for (Watch watch : {Watch::kKernel, Watch::kNone}) runs.emplace_back(dir, watch);
  }
  for (const auto& [dir, watch] : runs) {
    SCOPED_TRACE(dir + ", " + testing::WatchName(watch));
    UseStore(dir + "/audit_" + testing::WatchName(watch));
    WriteFiveRecordsOverTwoDays();
    const std::string past = Path(std::string(testing::kFirstDay));
    char* map = nullptr;
    base::UniqueFd fd;
    auto map_past = [&] {
      fd = base::UniqueFd(::open(past.c_str(), O_RDWR | O_CLOEXEC));
      map = static_cast<char*>(::mmap(nullptr, 16, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0));
      ASSERT_NE(map, MAP_FAILED);
      if (!mapping.keep_fd) fd.Reset();
    };
    if (mapping.before_open) {
      map_past();
      map[7] = map[7];  // the page made writable
    }
    CountingStore store(*files_, Stamps::kSettled, watch);
    auto log = NewLog(&store);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    if (!mapping.before_open) map_past();
    map[7] = '9';
    ASSERT_EQ(::msync(map, 16, MS_SYNC), 0);
    auto appended = log->Append(ctx_, Begin());
    ASSERT_FALSE(appended.has_value());
    EXPECT_TRUE(testing::IsStorageError(appended.error()));
    ASSERT_EQ(::munmap(map, 16), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PastDayFile, SharedMapping,
    ::testing::Values(Mapping{"mapped after the log looked, descriptor kept", false, true},
                      Mapping{"mapped after the log looked, descriptor closed", false, false},
                      Mapping{"mapped and written before the log opened", true, false}),
    [](const ::testing::TestParamInfo<Mapping>& param) {
      return testing::TestNameOf(param.param.name);
    });

using WatchedLog = testing::LogFixture;

TEST_F(WatchedLog, ChecksAndAppendsLookAtNoPastDayFile) {
  for (Watch watch : {Watch::kKernel, Watch::kNone}) {
    SCOPED_TRACE(testing::WatchName(watch));
    UseStore("audit_" + testing::WatchName(watch));
    CountingStore store(*files_, Stamps::kSettled, watch);
    auto log = FiveRecordsOverTwoDays(&store);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    store.ResetCounts();
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(log->Ready(ctx_).has_value());
      ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    }
    // Without the watch every check looks at every day file again.
    const int looks = watch == Watch::kKernel ? 0 : 6;
    EXPECT_EQ(store.Opens(testing::kFirstDay), looks);
    EXPECT_EQ(store.Listings(), looks);
  }
}

TEST_F(WatchedLog, AFileOpenForWritingElsewhereIsReadAtEveryCheckUntilItsLastClose) {
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  store.ResetCounts();
  const std::string past = Path(std::string(testing::kFirstDay));
  {
    // Only asked who may write it.
    base::UniqueFd reader(::open(past.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    EXPECT_EQ(store.Opens(testing::kFirstDay), 1);
    EXPECT_EQ(store.Reads(testing::kFirstDay), 0);
  }
  base::UniqueFd writer(::open(past.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  EXPECT_EQ(store.Reads(testing::kFirstDay), 2);
  writer.Reset();
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Reads(testing::kFirstDay), 3);
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Reads(testing::kFirstDay), 3);
}

TEST_F(WatchedLog, ANewDayFileIsListedOnce) {
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  clock_.SetWall(testing::At("2026-01-04T00:00:00Z"));
  store.ResetCounts();
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Listings(), 1);
  EXPECT_EQ(store.Opens(testing::kFirstDay), 0);
  EXPECT_EQ(log->Verify(ctx_).status.seq, 6);
}

TEST_F(WatchedLog, AfterAnOverflowEveryFileIsLookedAtAgain) {
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  store.ResetCounts();
  if (!testing::OverflowWatches(dir_)) GTEST_SKIP() << "the watch's queue is too long to fill";
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Listings(), 1);
  EXPECT_EQ(store.Opens(testing::kFirstDay), 1);
  EXPECT_EQ(store.Reads(testing::kFirstDay), 0);  // its stamp unchanged
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Opens(testing::kFirstDay), 1);
}

TEST_F(WatchedLog, AChangeMadeWhileTheQueueIsFullIsFound) {
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  if (!testing::OverflowWatches(dir_)) GTEST_SKIP() << "the watch's queue is too long to fill";
  // Not reported: the queue has no room for it.
  ASSERT_EQ(::truncate(Path(std::string(testing::kFirstDay)).c_str(), 1), 0);
  auto appended = log->Append(ctx_, Begin());
  ASSERT_FALSE(appended.has_value());
  EXPECT_TRUE(testing::IsStorageError(appended.error()));
}

// In a mount namespace of the test's own, taken before any store is
// opened, so that the log's watch sees what the test mounts.
class MountsWatchedLog : public testing::LogFixture {
 public:
  void SetUp() override {
    if (!testing::OwnMounts()) GTEST_SKIP() << "mounting needs root";
    LogFixture::SetUp();
  }
};

TEST_F(MountsWatchedLog, AMountElsewhereCostsNoLookAtADayFileAndOneAtTheDirectoryAWalk) {
  CountingStore store(*files_, Stamps::kSettled);
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  store.ResetCounts();
  ASSERT_TRUE(fs::create_directory(tmp_.Join("elsewhere")));
  for (int i = 0; i < 3; ++i) {
    testing::ScopedMount elsewhere("tmpfs", tmp_.Join("elsewhere"), "tmpfs");
    ASSERT_TRUE(elsewhere.Mounted());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
  }
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Opens(), 0);
  EXPECT_EQ(store.Listings(), 0);

  testing::ScopedMount at(dir_, dir_, nullptr, MS_BIND);
  ASSERT_TRUE(at.Mounted());
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Listings(), 1);
  EXPECT_EQ(store.Opens(testing::kFirstDay), 1);
  EXPECT_EQ(store.Reads(testing::kFirstDay), 0);  // its stamp unchanged
}

}  // namespace
}  // namespace quorlet::node::audit
