// The log's readiness check reads again only what may have changed since its
// last verification, and still catches every change a full walk would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "node/audit/checkpoint.h"
#include "node/audit/record.h"
#include "node/audit/testing/counting_store.h"
#include "node/audit/testing/file_systems.h"
#include "node/audit/testing/log_fixture.h"
#include "node/audit/testing/test_names.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

using testing::Begin;
using testing::CountingStore;
using testing::IsStorageError;
using testing::Lines;
using testing::Stamps;
using testing::Watch;
using testing::WatchName;

// The five records most tests start from span these two days: seq 0 and 1 in the first file, 2 to
// 4 in the second.
constexpr std::string_view kDay1 = testing::kFirstDay;
constexpr std::string_view kDay2 = testing::kSecondDay;

class VerifiedDaysTest : public testing::LogFixture {
 public:
  // The last record's hash as the checkpoint names it.
  std::string LastHash() { return *ParseCheckpoint(ReadText("checkpoint.json"))->hash; }
  // The sealed line of a record that continues the five records.
  std::string NextLine(std::string ts) { return LineAfter(5, LastHash(), std::move(ts)); }
  // The device is named after seq, so the record with seq 5 holds "d_5", the text the wrong-hash
  // case alters. Whether prev and ts fit is left to the caller, who may want a broken chain.
  static std::string LineAfter(int64_t seq, std::string prev, std::string ts) {
    Record r = NewRecord(Begin("d_" + std::to_string(seq)), seq, std::move(ts), std::move(prev));
    return *SealRecord(r);
  }
  // Copies seq and hash as the line states them, without checking the chain, so that a bad record
  // still agrees with the checkpoint and has to be caught by its own check. The line must decode
  // as a record.
  void PointCheckpointAt(const std::string& line) {
    auto record = DecodeRecordLine(line);
    WriteText("checkpoint.json", MarshalCheckpoint(Checkpoint{record->seq, record->hash}));
  }
};

// The same with the kernel's watch and without it.
class EitherWay : public VerifiedDaysTest, public ::testing::WithParamInterface<Watch> {};

std::string EitherWayName(const ::testing::TestParamInfo<Watch>& info) {
  return WatchName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Watches, EitherWay, ::testing::Values(Watch::kKernel, Watch::kNone),
                         EitherWayName);

TEST_P(EitherWay, ReadyReadsNoSettledDayFileAgain) {
  CountingStore store(*files_, Stamps::kSettled, GetParam());
  auto log = FiveRecordsOverTwoDays(&store);
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  // The first Ready verifies the files; from here the three after it are counted alone. Each reads
  // the checkpoint once, giving 3, and neither day file, as nothing has changed since.
  store.ResetCounts();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log->Ready(ctx_).has_value());
  EXPECT_EQ(store.Reads(kDay1), 0);
  EXPECT_EQ(store.Reads(kDay2), 0);
  EXPECT_EQ(store.Reads("checkpoint.json"), 3);
}

TEST_P(EitherWay, AppendReadsOnlyTheCurrentDayFile) {
  CountingStore store(*files_, Stamps::kSettled, GetParam());
  auto log = FiveRecordsOverTwoDays(&store);
  store.ResetCounts();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
  }
  EXPECT_EQ(store.Reads(kDay1), 0);
  EXPECT_GT(store.Reads(kDay2), 0);
  VerifyResult full = log->Verify(ctx_);
  ASSERT_FALSE(full.error.has_value());
  // Five records end at seq 4, so three more end at 7. The single read of the first day is the
  // full walk's own, which does not lean on what the readiness checks had already verified.
  EXPECT_EQ(full.status.seq, 7);
  EXPECT_EQ(store.Reads(kDay1), 1);
}

TEST_P(EitherWay, VerifyReadsEverythingAgain) {
  CountingStore store(*files_, Stamps::kSettled, GetParam());
  auto log = FiveRecordsOverTwoDays(&store);
  store.ResetCounts();
  EXPECT_FALSE(log->Verify(ctx_).error.has_value());
  EXPECT_FALSE(log->Verify(ctx_).error.has_value());
  EXPECT_EQ(store.Reads(kDay1), 2);
  EXPECT_EQ(store.Reads(kDay2), 2);
}

// A day file of several digest chunks, written straight into the store.
class LargeDayTest : public VerifiedDaysTest {
 public:
  static constexpr int kRecords = 4000;  // some 1.4 MB

  void SetUp() override {
    VerifiedDaysTest::SetUp();
    WriteLargeDay();
  }

  // Chains the records by hand. They share one timestamp, which the chain allows: a record's time
  // may equal the one before, only not precede it.
  void WriteLargeDay() {
    std::string text;
    std::optional<std::string> prev;
    for (int i = 0; i < kRecords; ++i) {
      Record r = NewRecord(Begin("d_" + std::to_string(i % 7)), i, "2026-01-02T10:00:00Z", prev);
      text += *SealRecord(r) + "\n";
      // Taken after SealRecord, which fills in the hash; the next record must carry it as prev to
      // be accepted.
      prev = r.hash;
    }
    ASSERT_GT(text.size(), size_t{1} << 20);
    WriteText(std::string(kDay1), text);
    WriteText("checkpoint.json", MarshalCheckpoint(Checkpoint{kRecords - 1, prev}));
    // One second after the records, so an append lands in this same day file and is not earlier
    // than its last record.
    clock_.SetWall(testing::At("2026-01-02T10:00:01Z"));
  }

  // Changes one byte of the day file at `at`, keeping its size.
  void ChangeByteAt(size_t at) {
    std::string c = ReadText(std::string(kDay1));
    // A digit is swapped for another: 3 becomes 9, and 9 becomes 8, so the byte is sure to differ.
    // It may lie a little after `at`.
    const size_t digit = c.find_first_of("0123456789", at);
    ASSERT_NE(digit, std::string::npos);
    c[digit] = c[digit] == '9' ? '8' : '9';
    WriteText(std::string(kDay1), c);
  }
};

TEST_F(LargeDayTest, AppendsAreVerifiedAcrossChunks) {
  auto log = NewLog();
  ASSERT_TRUE(log->Ready(ctx_).has_value());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
  }
  EXPECT_EQ(log->Verify(ctx_).status.seq, kRecords + 2);
}

TEST_F(LargeDayTest, ChangesInAnyChunkAreCaught) {
  const size_t size = ReadText(std::string(kDay1)).size();
  // One place near the start, one 200 bytes before the 1 MiB mark, one 500 after it, and one near
  // the end of the records as written, before the appended one.
  const size_t places[] = {10, (size_t{1} << 20) - 200, (size_t{1} << 20) + 500, size - 300};
  int n = 0;
  for (size_t at : places) {
    UseStore("case" + std::to_string(n++));
    WriteLargeDay();
    auto log = NewLog();
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    // The append makes the log verify a file that grew, so the change below hits bytes verified
    // before the growth.
    ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    ChangeByteAt(at);
    EXPECT_FALSE(log->Ready(ctx_).has_value()) << "byte near " << at;
  }
}

// One change made from outside between two readiness checks of a running log, with the verdict it
// must get. `tampered` decides the branch of the test: refused by Ready, Verify and Append, or
// accepted by them.
struct Change {
  std::string name;
  std::function<void(VerifiedDaysTest&)> make;
  bool tampered;
  // Whether the change is sure to give the file another stamp, whatever the
  // resolution of the file system's clock.
  bool restamps;
};

// GoogleTest finds this by argument lookup and prints the name; without it a failing case would
// show the struct's raw bytes.
void PrintTo(const Change& change, std::ostream* os) { *os << change.name; }

// Overwrites one byte in place and puts the old times back: same inode,
// size and modification time.
void ChangeByteKeepingTimes(const std::string& path, char from, char to) {
  std::string content = *base::ReadFile(path);
  const size_t at = content.find(from);
  ASSERT_NE(at, std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &to, 1, static_cast<off_t>(at)), 1);
  // Access time first, then modification time, as futimens expects, and set after the write, which
  // moves the latter. The inode's change time cannot be put back, but a coarse clock may give it
  // the same value, so `restamps` is false for this change.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  ASSERT_EQ(*base::ReadFile(path), content.replace(at, 1, 1, to));
}

// Rewrites the file in place, keeping its inode.
void RewriteInPlace(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

std::vector<Change> ChangesToVerifiedFiles() {
  const std::string day1(kDay1), day2(kDay2);
  return {
      {"byte changed in an old day file, same size, times put back",
       [=](VerifiedDaysTest& t) { ChangeByteKeepingTimes(t.Path(day1), '1', '7'); }, true, false},
      {"line deleted from an old day file",
       [=](VerifiedDaysTest& t) {
         // The line left is valid by itself. The gap shows only at the next day's file, whose
         // first record has seq 2 where 1 is due.
         RewriteInPlace(t.Path(day1), Lines(t.ReadText(day1))[0] + "\n");
       },
       true, true},
      {"middle line deleted from the current day file",
       [=](VerifiedDaysTest& t) {
         // Leaves seq 2 followed by 4. The last record still matches the checkpoint, so only the
         // chain gives the loss away.
         auto l = Lines(t.ReadText(day2));
         RewriteInPlace(t.Path(day2), l[0] + "\n" + l[2] + "\n");
       },
       true, true},
      {"old day file replaced by another of the same size",
       [=](VerifiedDaysTest& t) {
         std::string c = t.ReadText(day1);
         c.replace(c.find("d_0"), 3, "d_9");
         t.WriteText(day1, c);
       },
       true, true},
      {"old day file removed", [=](VerifiedDaysTest& t) { fs::remove(t.Path(day1)); }, true, true},
      {"current day file removed", [=](VerifiedDaysTest& t) { fs::remove(t.Path(day2)); }, true,
       true},
      {"stray file added", [](VerifiedDaysTest& t) { t.WriteText("notes.txt", "x"); }, true, true},
      {"earlier day file added",
       [=](VerifiedDaysTest& t) { t.WriteText("2026-01-01.jsonl", t.ReadText(day1)); }, true, true},
      {"old day file made readable by others",
       [=](VerifiedDaysTest& t) { ::chmod(t.Path(day1).c_str(), 0644); }, true, true},
      {"chained record appended to an old day file",
       [=](VerifiedDaysTest& t) {
         std::string hash = nlohmann::json::parse(Lines(t.ReadText(day1))[1])["hash"];
         // Follows the day's second record, seq 1, and fits its file, so that file passes alone.
         // The next day then starts with another seq 2, where 3 is due.
         std::string line = VerifiedDaysTest::LineAfter(2, hash, "2026-01-02T23:59:59Z");
         t.WriteText(day1, t.ReadText(day1) + line + "\n");
       },
       true, true},
      {"old day file written again with the same bytes",
       [=](VerifiedDaysTest& t) { t.WriteText(day1, t.ReadText(day1)); }, false, true},
      {"old day file touched",
       [=](VerifiedDaysTest& t) {
         const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.Path(day1).c_str(), now, 0), 0);
       },
       false, false},
  };
}

std::vector<Change> AppendsAfterVerification() {
  const std::string day2(kDay2);
  // An empty line becomes a lone line feed. With `checkpoint` false the checkpoint goes on naming
  // seq 4, so even a valid record after it has to be refused.
  auto append = [=](VerifiedDaysTest& t, const std::string& line, bool checkpoint) {
    t.WriteText(day2, t.ReadText(day2) + line + "\n");
    if (checkpoint) t.PointCheckpointAt(line);
  };
  return {
      {"chained record with its checkpoint",
       [=](VerifiedDaysTest& t) { append(t, t.NextLine("2026-01-03T00:00:09Z"), true); }, false,
       true},
      {"chained record in a new day file",
       [](VerifiedDaysTest& t) {
         // The file name has to carry the date of the record's ts, which must be of its file's
         // day.
         std::string line = t.NextLine("2026-01-04T00:00:00Z");
         t.WriteText("2026-01-04.jsonl", line + "\n");
         t.PointCheckpointAt(line);
       },
       false, true},
      {"chained record without its checkpoint",
       [=](VerifiedDaysTest& t) { append(t, t.NextLine("2026-01-03T00:00:09Z"), false); }, true,
       true},
      {"record with a wrong hash",
       [=](VerifiedDaysTest& t) {
         std::string line = t.NextLine("2026-01-03T00:00:09Z");
         // The device changes after sealing, so the line keeps the hash of the record with d_5.
         // The checkpoint gets that same hash, which leaves only recomputing it to show the
         // mismatch.
         line.replace(line.find("d_5"), 3, "d_6");
         append(t, line, true);
       },
       true, true},
      {"record that does not follow the last",
       [=](VerifiedDaysTest& t) {
         // The seq is right and the record is sealed over its own content; just prev is wrong. 43
         // characters is the length of a 32-byte hash in base64url without padding.
         Record r = NewRecord(Begin(), 5, "2026-01-03T00:00:09Z", std::string(43, 'A'));
         append(t, *SealRecord(r), true);
       },
       true, true},
      {"record earlier than the last",
       [=](VerifiedDaysTest& t) { append(t, t.NextLine("2026-01-03T00:00:00Z"), true); }, true,
       true},
      {"record of another day",
       [=](VerifiedDaysTest& t) { append(t, t.NextLine("2026-01-04T00:00:00Z"), true); }, true,
       true},
      {"empty line", [=](VerifiedDaysTest& t) { append(t, "", false); }, true, true},
  };
}

using ChangeCase = std::tuple<Change, Stamps, Watch>;

class ChangeAfterReady : public VerifiedDaysTest,
                         public ::testing::WithParamInterface<ChangeCase> {};

// Each change under every way of stamping, with the watch and without it,
// except settled stamps without the watch for a change that need not
// restamp the file.
std::vector<ChangeCase> Cases(const std::vector<Change>& changes) {
  std::vector<ChangeCase> cases;
  for (const auto& change : changes) {
    for (Watch watch : {Watch::kKernel, Watch::kNone}) {
      cases.emplace_back(change, Stamps::kAsIs, watch);
      cases.emplace_back(change, Stamps::kFrozen, watch);
      if (change.restamps || watch == Watch::kKernel) {
        cases.emplace_back(change, Stamps::kSettled, watch);
      }
    }
  }
  return cases;
}

// On every file system a node may sit on: where the watch is not trusted
// (the overlay), the fallback is judged by the same full walk.
TEST_P(ChangeAfterReady, IsJudgedAsAFullWalkJudgesIt) {
  const auto& [change, stamps, watch] = GetParam();
  testing::FileSystems file_systems(tmp_.Path());
  ASSERT_TRUE(file_systems.Mounted());
  for (const std::string& dir : file_systems.Names()) {
    SCOPED_TRACE(dir);
    UseStore(dir + "/audit");
    CountingStore store(*files_, stamps, watch);
    auto log = FiveRecordsOverTwoDays(&store);
    ASSERT_TRUE(log->Ready(ctx_).has_value());
    // Made between two checks of the same log object, so what it remembers from the first is put
    // to the test.
    change.make(*this);

    auto ready = log->Ready(ctx_);
    if (change.tampered) {
      ASSERT_FALSE(ready.has_value());
      EXPECT_TRUE(IsStorageError(ready.error()));
      EXPECT_TRUE(log->Verify(ctx_).error.has_value());
      EXPECT_TRUE(IsStorageError(log->Append(ctx_, Begin()).error()));
    } else {
      ASSERT_TRUE(ready.has_value()) << ready.error().Text();
      VerifyResult full = log->Verify(ctx_);
      ASSERT_FALSE(full.error.has_value());
      EXPECT_TRUE(log->Ready(ctx_).has_value());
      // The log goes on from whatever it accepted.
      clock_.SetWall(testing::At("2026-01-05T00:00:00Z"));
      ASSERT_TRUE(log->Append(ctx_, Begin()).has_value());
      // Seq goes from 4 to 5 after a change that adds no record, from 5 to 6 after one that does.
      // The clock stands past 2026-01-04, the latest day a change writes, since no record may
      // precede the one before.
      EXPECT_EQ(log->Verify(ctx_).status.seq, full.status.seq + 1);
    }
  }
}

std::string ChangeName(const ::testing::TestParamInfo<ChangeCase>& info) {
  const std::string name =
      testing::TestNameOf(std::get<0>(info.param).name + "_" + WatchName(std::get<2>(info.param)));
  // GoogleTest wants a distinct name per case, and the change's name alone would repeat five or
  // six times.
  switch (std::get<1>(info.param)) {
    case Stamps::kAsIs:
      return name + "_as_is";
    case Stamps::kSettled:
      return name + "_settled";
    case Stamps::kFrozen:
      return name + "_frozen";
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(VerifiedFiles, ChangeAfterReady,
                         ::testing::ValuesIn(Cases(ChangesToVerifiedFiles())), ChangeName);
INSTANTIATE_TEST_SUITE_P(Appends, ChangeAfterReady,
                         ::testing::ValuesIn(Cases(AppendsAfterVerification())), ChangeName);

}  // namespace
}  // namespace quorlet::node::audit
