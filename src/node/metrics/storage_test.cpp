/*
 * Exercises the day-file store on real files in a temporary directory and checks the names left
 * there, their bytes and the points read back. No clock is involved: the tests pass the current
 * time to Append, Load and Rotate, and that time decides which day is today and which file a
 * record enters. The store remembers the active day and the file whose tail it checked, so a test
 * that needs a restart opens a second Storage on the same directory. Some day files are written
 * directly, to build states Append would not leave.
 */
#include "node/metrics/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "node/metrics/day_file.h"
#include "node/metrics/file_date.h"
#include "base/testing/temp_dir.h"
#include "node/metrics/testing/files.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

using testing::At;
using testing::Exists;
using testing::ReadBytes;
using testing::Times;
using base::testing::TempDir;
using testing::WriteBytes;

// The mem argument ends up in mem_used and serves as a mark: tests give a day or a copy its own
// value to tell which file a point came from.
Point PointAt(base::WallTime t, uint64_t mem = 1) {
  Point p;
  p.ts = base::UnixSeconds(t);
  p.cpu_pct = 1.5;
  p.mem_used = mem;
  p.disk = {DiskPoint{"/", 10, 20}};
  return p;
}

// Frames a payload as Append does, with its length in four bytes, highest first: 154 bytes give 0,
// 0, 0, 0x9A.
base::Bytes Record(const base::Bytes& payload) {
  const uint32_t n = static_cast<uint32_t>(payload.size());
  base::Bytes out = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                     static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

base::Bytes Concat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs the zstd command-line tool; its standard output.
std::string ZstdDecompress(const std::string& path) {
  std::string out;
  // An outside decoder shows that the archive is ordinary Zstandard and not just something
  // ZstdReader accepts. The path is quoted for the shell, so it must hold no single quote. A
  // missing tool also gives a nonzero exit status and fails the check below.
  FILE* p = ::popen(("zstd -q -d -c '" + path + "'").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << "zstd failed on " << path;
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The temporary files left in dir.
std::vector<std::string> TempFilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The names in dir, sorted.
std::vector<std::string> NamesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StorageTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from the function it is in, which a constructor does not allow; SetUp
  // does, and a fatal failure here skips the test body.
  void SetUp() override {
    auto s = OpenStorage(dir_.Path());
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }
  // A new Storage has no active day and no checked tail, so its next append starts as after a
  // restart.
  std::unique_ptr<Storage> Reopen() { return std::move(OpenStorage(dir_.Path()).value()); }

  void Append(const Point& p, base::WallTime now) {
    auto s = store_->Append(base::Context(), p, now);
    ASSERT_TRUE(s) << s.error().Text();
  }
  std::vector<Point> Read(const std::string& day) {
    auto points = store_->ReadDay(base::Context(), day);
    EXPECT_TRUE(points) << points.error().Text();
    return points.value_or(std::vector<Point>{});
  }

  TempDir dir_;
  std::unique_ptr<Storage> store_;
};

TEST(OpenStorageTest, Directories) {
  TempDir tmp;
  auto nested = OpenStorage(tmp.Join("a/b/metrics"));
  ASSERT_TRUE(nested) << nested.error().Text();
  EXPECT_EQ(ModeOf(tmp.Join("a/b/metrics")), 0700u);

  // A directory that is already there keeps its mode; 0700 applies only to ones that are created.
  ASSERT_EQ(::mkdir((tmp.Join("open")).c_str(), 0750), 0);
  ASSERT_TRUE(OpenStorage(tmp.Join("open")));
  EXPECT_EQ(ModeOf(tmp.Join("open")), 0750u);

  ASSERT_EQ(::symlink((tmp.Join("open")).c_str(), (tmp.Join("link")).c_str()), 0);
  EXPECT_TRUE(OpenStorage(tmp.Join("link")));

  WriteBytes(tmp.Join("file"), {1});
  auto file = OpenStorage(tmp.Join("file"));
  ASSERT_FALSE(file);
  EXPECT_TRUE(trust::kTrustStorage.Matches(file.error()));
  EXPECT_EQ(file.error().Text().rfind("trust_storage: ", 0), 0u) << file.error().Text();

  auto under_file = OpenStorage(tmp.Join("file/sub"));
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(trust::kTrustStorage.Matches(under_file.error()));

  // An empty name is refused before any system call, so the error is the bare code with no cause.
  auto empty = OpenStorage("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "trust_storage");
}

TEST_F(StorageTest, SampleRecordOnDisk) {
  Point p;
  p.ts = 1'700'000'000;
  p.cpu_pct = 12.5;
  p.load1 = 0.25;
  p.mem_used = 1024;
  p.mem_total = 4096;
  p.disk = {DiskPoint{"/", 100, 1000}};
  p.net = NetPoint{10, 20};
  p.disk_io = DiskIOPoint{0, 512};
  const base::WallTime now = base::FromUnixSeconds(p.ts);  // 2023-11-14
  Append(p, now);
  const std::string file = dir_.Join("2023-11-14.cbor");
  base::Bytes bytes = ReadBytes(file);
  ASSERT_EQ(bytes.size(), 158u);
  EXPECT_EQ(base::Bytes(bytes.begin(), bytes.begin() + 4), (base::Bytes{0, 0, 0, 0x9A}));
  EXPECT_EQ(base::Bytes(bytes.begin() + 4, bytes.end()), EncodePoint(p));
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(Read("2023-11-14"), std::vector<Point>{p});
}

TEST_F(StorageTest, CancelledAppendWritesNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  auto s = store_->Append(ctx, PointAt(At(2026, 3, 10)), At(2026, 3, 10));
  ASSERT_FALSE(s);
  EXPECT_TRUE(base::Is(s.error(), base::kCanceled));
  // The context is checked before the lock is taken and before any file is opened, so not even an
  // empty day file appears.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));

  auto r = store_->ReadDay(ctx, "2026-03-10");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), base::kCanceled));
}

TEST_F(StorageTest, DayChangeCompressesThePreviousDay) {
  const base::WallTime late = At(2026, 3, 10, 23, 59, 30);
  const base::WallTime early = At(2026, 3, 11, 0, 0, 30);
  // Records at 23:58:30 and 23:59:30 fill the old day; the one at 00:00:30 finds another active
  // day and compresses it first.
  Append(PointAt(late - std::chrono::minutes(1)), late - std::chrono::minutes(1));
  Append(PointAt(late), late);
  const base::Bytes plain = ReadBytes(dir_.Join("2026-03-10.cbor"));
  const std::vector<Point> before = Read("2026-03-10");
  ASSERT_EQ(before.size(), 2u);

  Append(PointAt(early), early);
  EXPECT_FALSE(Exists(dir_.Join("2026-03-10.cbor")));
  ASSERT_TRUE(Exists(dir_.Join("2026-03-10.cbor.zst")));
  EXPECT_EQ(TempFilesIn(dir_.Path()), std::vector<std::string>{});
  EXPECT_EQ(ModeOf(dir_.Join("2026-03-10.cbor.zst")), 0600u);
  EXPECT_EQ(Read("2026-03-10"), before);
  EXPECT_EQ(Read("2026-03-11"), std::vector<Point>{PointAt(early)});

  // The archive is one standard frame with the content checksum.
  const base::Bytes zst = ReadBytes(dir_.Join("2026-03-10.cbor.zst"));
  // The checks below index up to zst[4]. Bit 0x04 of that byte, the frame header descriptor after
  // the four magic bytes, says that a checksum ends the frame.
  ASSERT_GE(zst.size(), 5u);
  EXPECT_EQ(base::Bytes(zst.begin(), zst.begin() + 4), (base::Bytes{0x28, 0xB5, 0x2F, 0xFD}));
  EXPECT_TRUE(zst[4] & 0x04) << "content checksum flag";
  EXPECT_EQ(ZstdDecompress(dir_.Join("2026-03-10.cbor.zst")), std::string(base::AsText(plain)));
}

TEST_F(StorageTest, AppendToACompressedDayExpandsIt) {
  const base::WallTime t1 = At(2026, 3, 10, 8);
  const base::WallTime t2 = At(2026, 3, 10, 9);
  Append(PointAt(t1), t1);
  ASSERT_TRUE(store_->CompressDay("2026-03-10"));
  ASSERT_FALSE(Exists(dir_.Join("2026-03-10.cbor")));

  // No active day is remembered now, so the append learns from the disk alone that the plain file
  // is missing and the archive is there.
  store_ = Reopen();  // a restart
  Append(PointAt(t2), t2);
  EXPECT_FALSE(Exists(dir_.Join("2026-03-10.cbor.zst")));
  EXPECT_EQ(TempFilesIn(dir_.Path()), std::vector<std::string>{});
  // Expansion gives back the first record byte for byte and the new one follows it; with the
  // archive gone, no point is stored twice.
  EXPECT_EQ(ReadBytes(dir_.Join("2026-03-10.cbor")),
            Concat({Record(EncodePoint(PointAt(t1))), Record(EncodePoint(PointAt(t2)))}));
}

TEST_F(StorageTest, DamagedArchiveKeepsItsDay) {
  const base::WallTime t = At(2026, 3, 10, 8);
  Append(PointAt(t), t);
  ASSERT_TRUE(store_->CompressDay("2026-03-10"));
  base::Bytes damaged = ReadBytes(dir_.Join("2026-03-10.cbor.zst"));
  // Cuts into the four-byte checksum at the end of the frame, so decompression fails although the
  // data before it is whole.
  damaged.resize(damaged.size() - 3);
  WriteBytes(dir_.Join("2026-03-10.cbor.zst"), damaged);

  auto read = store_->ReadDay(base::Context(), "2026-03-10");
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().Text().find("trust_storage: failed to read compressed file " +
                                     dir_.Join("2026-03-10.cbor.zst: ")),
            std::string::npos)
      << read.error().Text();

  // No plain file may start beside the archive: it would replace it.
  auto s = store_->Append(base::Context(), PointAt(t + std::chrono::hours(1)),
                          t + std::chrono::hours(1));
  ASSERT_FALSE(s);
  EXPECT_TRUE(trust::kTrustStorage.Matches(s.error()));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-10.cbor")));
  EXPECT_EQ(TempFilesIn(dir_.Path()), std::vector<std::string>{});
  // The failed expansion drops its temporary file and leaves the archive untouched, since the
  // archive is unlinked only after the plain file is in place.
  EXPECT_EQ(ReadBytes(dir_.Join("2026-03-10.cbor.zst")), damaged);
}

TEST_F(StorageTest, NeverWritesThroughALinkAtTheOldTemporaryNames) {
  // The compressed and the expanded copies each go through a new file of
  // their own: a link planted at a predictable name leads nowhere.
  const std::string outside = dir_.Join("outside");
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  WriteBytes(outside + "/victim", {1, 2, 3});
  for (const char* name : {"2026-03-10.cbor.zst.tmp", "2026-03-10.cbor.tmp"}) {
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), dir_.Join(name).c_str()), 0);
  }
  const base::WallTime t1 = At(2026, 3, 10, 8);
  const base::WallTime t2 = At(2026, 3, 10, 9);
  Append(PointAt(t1), t1);
  ASSERT_TRUE(store_->CompressDay("2026-03-10"));
  ASSERT_TRUE(Exists(dir_.Join("2026-03-10.cbor.zst")));
  Append(PointAt(t2), t2);
  EXPECT_FALSE(Exists(dir_.Join("2026-03-10.cbor.zst")));
  EXPECT_EQ(Read("2026-03-10"), (std::vector<Point>{PointAt(t1), PointAt(t2)}));
  EXPECT_EQ(ReadBytes(outside + "/victim"), (base::Bytes{1, 2, 3}));
  // Only the two planted links remain; the store's own temporary files have random digits in their
  // names and were renamed into place.
  EXPECT_EQ(TempFilesIn(dir_.Path()),
            (std::vector<std::string>{"2026-03-10.cbor.tmp", "2026-03-10.cbor.zst.tmp"}));
}

TEST_F(StorageTest, CompressDayEdgeCases) {
  WriteBytes(dir_.Join("2026-03-09.cbor"), {});
  ASSERT_TRUE(store_->CompressDay("2026-03-09"));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-09.cbor")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-09.cbor.zst")));

  ASSERT_TRUE(store_->CompressDay("2026-03-08"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(StorageTest, RotationKeepsSevenDays) {
  const base::Bytes one = Record(EncodePoint(PointAt(At(2026, 3, 1))));
  for (int d = 25; d <= 28; ++d) WriteBytes(dir_.Join("2026-02-" + std::to_string(d) + ".cbor"), one);
  // Goes one day past today, 2026-03-10. That later file counts among the newest days but is not
  // compressed, since only days before today are.
  for (int d = 1; d <= 11; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "2026-03-%02d.cbor", d);
    WriteBytes(dir_.Join(name), one);
  }
  // Not a real archive: expiry goes by the date in the name and never opens the file.
  WriteBytes(dir_.Join("2026-03-02.cbor.zst"), {1, 2, 3});
  WriteBytes(dir_.Join("2026-03-03.cbor.zst"), {1, 2, 3});  // replaced by the compression
  // From here on, entries that rotation must skip: a date that doesn't exist, names without the
  // form of a day file, and a directory named like one.
  WriteBytes(dir_.Join("2026-02-30.cbor"), one);
  WriteBytes(dir_.Join("notes.txt"), one);
  WriteBytes(dir_.Join("2026-03-01.cbor.zst.tmp"), one);
  ASSERT_EQ(::mkdir((dir_.Join("2026-02-01.cbor")).c_str(), 0700), 0);

  // The cutoff is the earlier of two dates: a week before today is 2026-03-03, and the eighth
  // newest day on record, counting down from 2026-03-11, is 2026-03-04. So 2026-03-03 stays, and
  // 2026-03-02 goes in both its forms.
  ASSERT_TRUE(store_->Rotate(At(2026, 3, 10, 17, 45)));

  const std::vector<std::string> want = {
      "2026-02-01.cbor",         "2026-02-30.cbor",     "2026-03-01.cbor.zst.tmp",
      "2026-03-03.cbor.zst",     "2026-03-04.cbor.zst", "2026-03-05.cbor.zst",
      "2026-03-06.cbor.zst",     "2026-03-07.cbor.zst", "2026-03-08.cbor.zst",
      "2026-03-09.cbor.zst",     "2026-03-10.cbor",     "2026-03-11.cbor",
      "notes.txt"};
  EXPECT_EQ(NamesIn(dir_), want);
  EXPECT_EQ(ZstdDecompress(dir_.Join("2026-03-03.cbor.zst")), std::string(base::AsText(one)));
}

// "2026-03-<d>".
std::string March(int d) {
  // Two digits for the day keep the order of strings the order of dates, which the sorted lists
  // here and the store's cutoff rely on.
  char day[32];
  std::snprintf(day, sizeof day, "2026-03-%02d", d);
  return day;
}

// One day file for each day of 2026-03-01 to 2026-03-10.
void WriteTenDays(const TempDir& dir) {
  for (int d = 1; d <= 10; ++d) {
    // The day number becomes the point's mem_used, so a read shows whether each file kept its own
    // content.
    WriteBytes(dir.Join(March(d) + ".cbor"), Record(EncodePoint(PointAt(At(2026, 3, d, 12), d))));
  }
}

// Ten days of files up to 2026-03-10, when the clock says so or is days or
// years ahead: a clock ahead of every file expires nothing that the right
// clock would keep, and every kept day still reads.
TEST_F(StorageTest, ClockAheadOfEveryFileExpiresNoMoreThanTheRightClock) {
  // The eighth newest day is 2026-03-03 in each case. A week before the three times is 2026-03-03,
  // 2026-03-08 and 2029-03-03, and the earlier date wins, so the cutoff does not move.
  const base::WallTime nows[] = {At(2026, 3, 10, 12), At(2026, 3, 15, 12), At(2029, 3, 10, 12)};
  std::vector<std::string> kept;
  for (int d = 3; d <= 10; ++d) kept.push_back(March(d));
  for (const base::WallTime now : nows) {
    SCOPED_TRACE(DayOf(now));
    std::filesystem::remove_all(dir_.Path());
    std::filesystem::create_directory(dir_.Path());
    WriteTenDays(dir_);
    ASSERT_TRUE(store_->Rotate(now));
    std::vector<std::string> days;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
      // The date alone, because 2026-03-10 stays plain while it is today and is compressed when
      // the clock is ahead. A day left in both forms would show up twice.
      days.push_back(e.path().filename().string().substr(0, 10));
    }
    std::sort(days.begin(), days.end());
    EXPECT_EQ(days, kept);
    for (int d = 3; d <= 10; ++d) {
      const std::vector<Point> points = Read(March(d));
      ASSERT_EQ(points.size(), 1u) << d;
      EXPECT_EQ(points[0].mem_used, static_cast<uint64_t>(d));
    }
  }
}

// Ten days of files up to 2026-03-10; the daemon starts with the clock right
// or days or years ahead and records a point into the file of that today;
// then it restarts, or its hourly rotation runs, with the clock still where
// it was. A wrong today (one with no yesterday on record) keeps all eight
// days before it, 2026-03-03 to 2026-03-10, beside it; a right clock keeps
// today and the seven days before it, whether today is 2026-03-10 or the
// next day. Each kept day still reads; past days are compressed, today's
// file is not.
TEST_F(StorageTest, WrongTodayOnRecordKeepsTheDaysBeforeIt) {
  struct Case {
    base::WallTime now;
    int first;  // the first of the days up to 2026-03-10 that stays
  };
  // On 2026-03-12 the day before is not on record, so today is not counted and the eighth newest
  // day is 2026-03-03. On 2026-03-11 yesterday is there, today takes one of the eight places, and
  // both limits come to 2026-03-04.
  const Case cases[] = {
      {At(2026, 3, 10, 12), 3},  // right, today on record
      {At(2026, 3, 11, 12), 4},  // right, the next day (or one day ahead: the same files)
      {At(2026, 3, 12, 12), 3},  // two days ahead (or right after a day with no record)
      {At(2026, 3, 15, 12), 3},  // five days ahead
      {At(2026, 3, 20, 12), 3},  // ten days ahead
      {At(2029, 3, 10, 12), 3},  // three years ahead
  };
  enum class Then { kRestart, kHourlyRotation };
  for (const auto& [now, first] : cases) {
    for (const Then then : {Then::kRestart, Then::kHourlyRotation}) {
      const std::string today = DayOf(now);
      SCOPED_TRACE(today + (then == Then::kRestart ? " restart" : " hourly rotation"));
      std::filesystem::remove_all(dir_.Path());
      std::filesystem::create_directory(dir_.Path());
      WriteTenDays(dir_);
      store_ = Reopen();
      ASSERT_TRUE(store_->Load(now));
      // In the cases after 2026-03-10 this record is what puts today on record, so only the second
      // rotation has to judge it.
      Append(PointAt(now + std::chrono::minutes(1), 99), now + std::chrono::minutes(1));
      if (then == Then::kRestart) {
        store_ = Reopen();
        ASSERT_TRUE(store_->Load(now + std::chrono::minutes(2)));
      } else {
        ASSERT_TRUE(store_->Rotate(now + std::chrono::hours(1)));
      }

      std::vector<std::string> want;
      for (int d = first; d <= 10; ++d) {
        want.push_back(March(d) + (March(d) == today ? ".cbor" : ".cbor.zst"));
      }
      if (today != March(10)) want.push_back(today + ".cbor");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(NamesIn(dir_), want);
      // Each day's points by the mem_used that marks them.
      std::map<std::string, std::vector<uint64_t>> read, want_read;
      for (int d = first; d <= 10; ++d) want_read[March(d)].push_back(static_cast<uint64_t>(d));
      want_read[today].push_back(99);
      for (const auto& [day, marks] : want_read) {
        for (const Point& p : Read(day)) read[day].push_back(p.mem_used);
      }
      EXPECT_EQ(read, want_read);
    }
  }
}

// Records taken while the clock was years ahead stay once it is set right;
// the right clock's rules then apply to the rest.
TEST_F(StorageTest, FilesOfAClockAheadStayOnceItIsRight) {
  WriteTenDays(dir_);
  // Here the limits are 2029-03-04 and 2026-03-03, so Load removes just the first two days.
  ASSERT_TRUE(store_->Load(At(2029, 3, 11, 1)));
  Append(PointAt(At(2029, 3, 11, 1)), At(2029, 3, 11, 1));
  // Set right: the next records go to their own day.
  Append(PointAt(At(2026, 3, 11, 1)), At(2026, 3, 11, 1));
  // 2029-03-11 takes one of the eight places, which makes the eighth newest day 2026-03-05; a week
  // before today is 2026-03-04, the earlier one, so 2026-03-03 expires and 2026-03-04 stays.
  ASSERT_TRUE(store_->Rotate(At(2026, 3, 11, 2)));

  // Compressed when the day changed back, and kept.
  EXPECT_TRUE(Exists(dir_.Join("2029-03-11.cbor.zst")));
  EXPECT_EQ(Read("2029-03-11").size(), 1u);
  EXPECT_TRUE(Exists(dir_.Join("2026-03-11.cbor")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-03.cbor.zst")));
  for (int d = 4; d <= 10; ++d) EXPECT_TRUE(Exists(dir_.Join(March(d) + ".cbor.zst"))) << d;
}

TEST_F(StorageTest, LoadRotates) {
  WriteBytes(dir_.Join("2026-03-09.cbor"), Record(EncodePoint(PointAt(At(2026, 3, 9)))));
  // Only two days are on record, too few for expiry; this file loses its plain name by being
  // compressed.
  WriteBytes(dir_.Join("2026-03-01.cbor"), Record(EncodePoint(PointAt(At(2026, 3, 1)))));
  ASSERT_TRUE(store_->Load(At(2026, 3, 10, 1)));
  EXPECT_TRUE(Exists(dir_.Join("2026-03-09.cbor.zst")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-09.cbor")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-01.cbor")));

  // Load made 2026-03-10 the active day: an append on the next day
  // compresses it.
  Append(PointAt(At(2026, 3, 10, 2)), At(2026, 3, 10, 2));
  Append(PointAt(At(2026, 3, 11, 2)), At(2026, 3, 11, 2));
  EXPECT_TRUE(Exists(dir_.Join("2026-03-10.cbor.zst")));

  TempDir gone;
  auto lost = OpenStorage(gone.Join("m")).value();
  std::filesystem::remove_all(gone.Join("m"));
  auto s = lost->Load(At(2026, 3, 10));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text().rfind("trust_storage: read metrics dir failed: ", 0), 0u)
      << s.error().Text();
}

TEST_F(StorageTest, CompressedPointWinsOverPlain) {
  const base::WallTime t = At(2026, 3, 10, 8);
  WriteBytes(dir_.Join("2026-03-10.cbor"), Concat({Record(EncodePoint(PointAt(t, 1))),
                                               Record(EncodePoint(PointAt(t - std::chrono::hours(1), 1)))}));
  ASSERT_TRUE(store_->CompressDay("2026-03-10"));
  // Written directly, since Append would expand the archive first and not leave both forms.
  WriteBytes(dir_.Join("2026-03-10.cbor"), Concat({Record(EncodePoint(PointAt(t + std::chrono::hours(1), 2))),
                                               Record(EncodePoint(PointAt(t, 2)))}));
  std::vector<Point> got = Read("2026-03-10");
  ASSERT_EQ(Times(got), (std::vector<int64_t>{base::UnixSeconds(t) - 3600, base::UnixSeconds(t),
                                              base::UnixSeconds(t) + 3600}));
  // The archive is read first, so its point at t is kept and the plain one with mark 2 is dropped.
  EXPECT_EQ(got[1].mem_used, 1u);
  EXPECT_EQ(got[2].mem_used, 2u);
}

TEST_F(StorageTest, DayFileForms) {
  const base::Bytes point = EncodePoint(PointAt(At(2026, 3, 10)));
  // A record of exactly the largest length: a point with one big unknown member.
  base::Bytes largest = {0xA1, 0x61, 'x', 0x5A};
  // Three bytes of map and key, one that opens a byte string and four of its length make 8; the
  // filler brings the record to exactly kMaxRecordLength.
  const uint32_t filler = kMaxRecordLength - 8;
  for (int i = 3; i >= 0; --i) largest.push_back(static_cast<uint8_t>(filler >> (8 * i)));
  largest.resize(kMaxRecordLength);
  struct Case {
    const char* name;
    base::Bytes content;
    size_t want_points;
    std::string want_error;  // empty: success
  };
  // Reading is strict: a fragment at the end fails the whole day, where an append would trim it.
  // The two equal records give one point because a ts is kept once, even within one file. The
  // bytes 0x0F, 0x42, 0x41 are 1000001.
  const Case cases[] = {
      {"empty file", {}, 0, ""},
      {"two records", Concat({Record(point), Record(point)}), 1, ""},
      {"largest record", Record(largest), 1, ""},
      {"two bytes", {0, 0}, 0, "trust_storage: read record prefix failed: unexpected EOF"},
      {"length 0", {0, 0, 0, 0}, 0, "trust_storage: invalid record length 0"},
      {"length 1000001", {0, 0x0F, 0x42, 0x41}, 0, "trust_storage: invalid record length 1000001"},
      {"payload cut short", Concat({{0, 0, 0, 100}, base::Bytes(50, 0)}), 0,
       "trust_storage: truncated record payload: unexpected EOF"},
      {"not a point", Record({0x80}), 0, "trust_storage: cbor decode point failed: "},
  };
  for (const Case& c : cases) {
    WriteBytes(dir_.Join("2026-03-10.cbor"), c.content);
    auto got = store_->ReadDay(base::Context(), "2026-03-10");
    if (c.want_error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      EXPECT_EQ(got->size(), c.want_points) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    const std::string want = "trust_storage: failed to read file " + dir_.Join("2026-03-10.cbor") +
                             ": " + c.want_error;
    EXPECT_EQ(got.error().Text().substr(0, want.size()), want) << c.name;
    EXPECT_TRUE(trust::kTrustStorage.Matches(got.error())) << c.name;
  }
}

TEST_F(StorageTest, StatFailure) {
  // The day is not checked for its form. A name this long makes stat fail with something other
  // than absence, which has to be reported and not taken for an empty day.
  auto got = store_->ReadDay(base::Context(), std::string(300, 'x'));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("trust_storage: stat "), std::string::npos);
  EXPECT_NE(got.error().Text().find(" failed: file name too long"), std::string::npos)
      << got.error().Text();
}

TEST_F(StorageTest, PartialTailIsTrimmedOnFirstAppend) {
  const base::WallTime t = At(2026, 3, 10, 8);
  const base::Bytes whole = Record(EncodePoint(PointAt(t)));
  const struct {
    const char* name;
    base::Bytes tail;
  } cases[] = {
      {"prefix cut short", {0, 0}},
      {"payload cut short", Concat({{0, 0, 0, 100}, base::Bytes(50, 7)})},
  };
  for (const auto& c : cases) {
    WriteBytes(dir_.Join("2026-03-10.cbor"), Concat({whole, c.tail}));
    // A Storage checks the tail only when the path differs from the last one checked; without a
    // new one the second case's tail would go unnoticed.
    store_ = Reopen();
    Append(PointAt(t + std::chrono::minutes(1)), t + std::chrono::minutes(1));
    Append(PointAt(t + std::chrono::minutes(2)), t + std::chrono::minutes(2));
    EXPECT_EQ(Times(Read("2026-03-10")),
              (std::vector<int64_t>{base::UnixSeconds(t), base::UnixSeconds(t) + 60,
                                    base::UnixSeconds(t) + 120}))
        << c.name;
  }
}

TEST_F(StorageTest, DamagedLengthIsLeftAlone) {
  const base::WallTime t = At(2026, 3, 10, 8);
  // A length of 0 is damage, not a record cut short, so trimming doesn't apply: the bytes stay and
  // the new record goes after them.
  const base::Bytes damaged = {0, 0, 0, 0, 1, 2, 3};
  WriteBytes(dir_.Join("2026-03-10.cbor"), damaged);
  Append(PointAt(t), t);
  const base::Bytes got = ReadBytes(dir_.Join("2026-03-10.cbor"));
  EXPECT_EQ(base::Bytes(got.begin(), got.begin() + 7), damaged);
}

// A file-size limit makes the writes of an append fail part-way.
class FileSizeLimit {
 public:
  // A write past the limit normally raises SIGXFSZ, which would end the test program; with the
  // signal ignored, the write reports an error instead. The signal stays ignored afterwards; only
  // the limit is restored.
  explicit FileSizeLimit(off_t limit) {
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit r = saved_;
    r.rlim_cur = static_cast<rlim_t>(limit);
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  struct rlimit saved_;
};

TEST_F(StorageTest, FailedWriteIsRolledBack) {
  const base::WallTime t = At(2026, 3, 10, 8);
  Append(PointAt(t), t);
  const base::Bytes before = ReadBytes(dir_.Join("2026-03-10.cbor"));
  const off_t size = static_cast<off_t>(before.size());
  // The room is what the file may still grow by. With 2 bytes the four-byte prefix is cut; with 10
  // the prefix fits and the payload stops after 6.
  const struct {
    const char* name;
    off_t room;
    const char* want;
  } cases[] = {
      {"prefix", 2, "trust_storage: write length prefix failed: "},
      {"payload", 10, "trust_storage: write cbor record failed: "},
  };
  for (const auto& c : cases) {
    base::Status s;
    {
      // The limit covers the whole process, so the block ends it before anything else is written.
      FileSizeLimit limit(size + c.room);
      s = store_->Append(base::Context(), PointAt(t + std::chrono::minutes(1)),
                         t + std::chrono::minutes(1));
    }
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().Text().rfind(c.want, 0), 0u) << s.error().Text();
    EXPECT_EQ(ReadBytes(dir_.Join("2026-03-10.cbor")), before) << c.name;
  }
  // The same store goes on after the failures, which shows that the file still ends at a record
  // boundary.
  Append(PointAt(t + std::chrono::minutes(2)), t + std::chrono::minutes(2));
  EXPECT_EQ(Read("2026-03-10").size(), 2u);
}

TEST_F(StorageTest, OversizedRecordIsRefused) {
  Point p = PointAt(At(2026, 3, 10));
  // This string alone is as long as the limit, so the encoded point must exceed it.
  p.disk = {DiskPoint{std::string(kMaxRecordLength, 'm'), 1, 2}};
  auto s = store_->Append(base::Context(), p, At(2026, 3, 10));
  ASSERT_FALSE(s);
  EXPECT_TRUE(trust::kTrustState.Matches(s.error()));
  EXPECT_EQ(s.error().Text().rfind("trust_state: cbor marshal failed: ", 0), 0u);
  // The size is checked before the file is opened, so a refused record creates nothing.
  EXPECT_FALSE(Exists(dir_.Join("2026-03-10.cbor")));
}

}  // namespace
}  // namespace quorlet::node::metrics
