/*
 * Runs the backup against a scratch directory tree and reads finished archives back with the
 * host's tar and zstd, so that the format is judged by independent programs. Tests hand the code
 * host paths, which Tree maps below its scratch root, and then compare the returned path, the
 * archive's listing and what is left in /var/lib. FailingFS counts operations by kind, so a case
 * can fail the nth one or change files just before it. The expected names rest on the fixed date
 * of the fake clock.
 */
#include "node/uninstall/backup.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "base/time.h"
#include "node/platform/errors.h"
#include "node/platform/look_path.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/runner.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::uninstall {
namespace {

using platform::testing::Entries;
using platform::testing::FailingFS;
using platform::testing::FsOp;
using platform::testing::MakeDir;
using platform::testing::ReadText;
using platform::testing::WriteText;

// 2026-01-02T03:04:05Z.
constexpr std::string_view kToday = "/var/lib/quorlet-audit-backup-2026-01-02.tar.zst";

// A host directory tree under a scratch root, with the backup's directory.
class Tree {
 public:
  // The state directory is left to the cases, so a Tree without files stands for a host that has
  // no records.
  Tree() { MakeDir(Path("/var/lib"), 0755); }

  // The real path, for the test's own system calls and tools; BackupRecords takes and returns host
  // paths.
  std::string Path(std::string_view host_path) const { return fs->Resolve(host_path); }
  void File(std::string_view host_path, const std::string& content) const {
    WriteText(Path(host_path), content, 0600);
  }
  // What /var/lib holds beside the state directory.
  std::vector<std::string> Backups() const {
    // Hidden names are listed too, and the checks rely on it: an empty result means that neither
    // an archive nor a temporary file was left.
    std::vector<std::string> names = Entries(Path("/var/lib"));
    std::erase(names, "quorlet");
    return names;
  }
  // Sets just the two members BackupRecords uses. Deps borrows both, so the tree and the other
  // file system must outlive the call.
  Deps WithFS(platform::FS& other) {
    return Deps{.fs = &other, .clock = &clock};
  }

  base::testing::TempDir root;
  // Declared after root because its initializer uses it: members are built in this order and
  // destroyed in reverse.
  std::shared_ptr<platform::OSFS> fs = platform::testing::RootedFS(root);
  // Never moved within a tree, so all backups taken in one tree compete for the names of one day.
  base::testing::FakeClock clock;
};

// A program of the host; the test is skipped without it.
std::string Tool(const std::string& name) {
  auto path = platform::LookPath(name, platform::kSystemPath);
  // Empty when the program is not found; SetUp turns that into a skip, so the helpers below use
  // the result unchecked.
  return path ? *path : std::string();
}

// "mode owner size name" of each entry, as tar lists them.
std::vector<std::string> Listing(const std::string& archive) {
  platform::ExecRunner runner;
  auto run = runner.Run(base::Context(), Tool("tar"), {"--zstd", "-tvf", archive});
  EXPECT_TRUE(run.status) << run.status.error().Text();
  std::vector<std::string> lines;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string mode, owner, size, day, time, name;
    // Splitting at white space swallows tar's column padding. Day and time are read only to get
    // past them, as the listing leaves them out. A name with a space would be cut at its first
    // word, so the cases use none.
    fields >> mode >> owner >> size >> day >> time >> name;
    lines.push_back(mode + " " + owner + " " + size + " " + name);
  }
  return lines;
}

// Unpacks the archive and compares every file with the host's record.
void ExpectUnpacksTo(const Tree& tree, const std::string& archive,
                     const std::vector<std::string>& files) {
  platform::ExecRunner runner;
  // Decodes the whole stream without writing anything, so a damaged frame is reported by itself
  // before tar runs.
  auto tested = runner.Run(base::Context(), Tool("zstd"), {"-q", "-t", archive});
  EXPECT_TRUE(tested.status) << tested.status.error().Text();
  base::testing::TempDir out;
  auto unpacked = runner.Run(base::Context(), Tool("tar"), {"--zstd", "-xf", archive, "-C", out.Path()});
  // A fatal failure leaves only this helper, not the calling test; it spares the comparison below
  // a run over files that were never unpacked.
  ASSERT_TRUE(unpacked.status) << unpacked.status.error().Text();
  for (const std::string& name : files) {
    // Compares with the host file as it is now, not as it was during the backup, so callers must
    // not change a listed file after it was archived.
    EXPECT_EQ(ReadText(out.Join(name)), ReadText(tree.Path("/var/lib/quorlet/" + name))) << name;
  }
}

class BackupTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running at all.
  void SetUp() override {
    if (Tool("tar").empty() || Tool("zstd").empty()) {
      GTEST_SKIP() << "tar and zstd read the archives back (packages tar, zstd)";
    }
  }
};

// Two fields choose what a case expects: an error text means refusal, no error and no listing
// means success with an empty path, and anything else must match the listing line by line, order
// included.
TEST_F(BackupTest, ArchivesTheRecordTrees) {
  struct Case {
    std::string name;
    bool keep_data;
    std::function<void(Tree&)> make;
    std::vector<std::string> listing;  // none: nothing is written
    std::string error;
  };
  // Written in another order than the listing expects, so sorting by name is tested as well. The
  // sizes follow from the texts: two lines of 8 bytes make 16, the checkpoint's line makes 10, and
  // the empty file must still get an entry.
  const auto audit = [](Tree& t) {
    t.File("/var/lib/quorlet/exec/audit/checkpoint.json", "{\"seq\":1}\n");
    t.File("/var/lib/quorlet/exec/audit/2026-01-01.jsonl", "{\"a\":1}\n{\"a\":2}\n");
    t.File("/var/lib/quorlet/exec/audit/2025-12-31.jsonl", "");
  };
  const auto metrics = [](Tree& t) {
    // The explicit length keeps the final zero byte, which the conversion from a plain literal
    // would drop: the listing must show 5 bytes, not 4.
    t.File("/var/lib/quorlet/exec/metrics/2026-01-01.cbor.zst", std::string("\x28\xb5\x2f\xfd\0", 5));
    t.File("/var/lib/quorlet/exec/metrics/2026-01-02.cbor", "points");
  };
  const std::vector<std::string> audit_listing = {
      "drwx------ 0/0 0 exec/",
      "drwx------ 0/0 0 exec/audit/",
      "-rw------- 0/0 0 exec/audit/2025-12-31.jsonl",
      "-rw------- 0/0 16 exec/audit/2026-01-01.jsonl",
      "-rw------- 0/0 10 exec/audit/checkpoint.json",
  };
  const std::vector<Case> cases = {
      {"audit only, the metrics left out", false,
       [&](Tree& t) {
         audit(t);
         metrics(t);
       },
       audit_listing, ""},
      {"with the metrics", true,
       [&](Tree& t) {
         audit(t);
         metrics(t);
       },
       {"drwx------ 0/0 0 exec/", "drwx------ 0/0 0 exec/audit/", "drwx------ 0/0 0 exec/metrics/",
        "-rw------- 0/0 0 exec/audit/2025-12-31.jsonl",
        "-rw------- 0/0 16 exec/audit/2026-01-01.jsonl",
        "-rw------- 0/0 10 exec/audit/checkpoint.json",
        "-rw------- 0/0 5 exec/metrics/2026-01-01.cbor.zst",
        "-rw------- 0/0 6 exec/metrics/2026-01-02.cbor"},
       ""},
      {"only metrics", true, metrics,
       {"drwx------ 0/0 0 exec/", "drwx------ 0/0 0 exec/metrics/",
        "-rw------- 0/0 5 exec/metrics/2026-01-01.cbor.zst",
        "-rw------- 0/0 6 exec/metrics/2026-01-02.cbor"},
       ""},
      {"nested directories, an empty one leaves no trace", false,
       [](Tree& t) {
         // Files sort by their full name, not by depth: sub/deeper/y comes before sub/x because
         // "d" sorts before "x". The directory entries are the parents of records, and nothing has
         // "empty" as its parent.
         t.File("/var/lib/quorlet/exec/audit/sub/x", "x");
         t.File("/var/lib/quorlet/exec/audit/sub/deeper/y", "yy");
         t.File("/var/lib/quorlet/exec/audit/z", "zzz");
         MakeDir(t.Path("/var/lib/quorlet/exec/audit/empty"), 0700);
       },
       {"drwx------ 0/0 0 exec/", "drwx------ 0/0 0 exec/audit/",
        "drwx------ 0/0 0 exec/audit/sub/", "drwx------ 0/0 0 exec/audit/sub/deeper/",
        "-rw------- 0/0 2 exec/audit/sub/deeper/y", "-rw------- 0/0 1 exec/audit/sub/x",
        "-rw------- 0/0 3 exec/audit/z"},
       ""},
      {"a pipe, a socket and temporary files are left out", false,
       [&](Tree& t) {
         audit(t);
         t.File("/var/lib/quorlet/exec/audit/.0123456789abcdef0123456789abcdef.tmp", "half");
         // Opening a pipe for reading can block until a writer comes, so a walk that took it for a
         // file could hang here instead of failing.
         ASSERT_EQ(::mkfifo(t.Path("/var/lib/quorlet/exec/audit/fifo").c_str(), 0600), 0);
         // The descriptor closes when this function returns, but the name that bind created stays
         // in the directory, so the walk still meets a socket.
         base::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         const std::string path = t.Path("/var/lib/quorlet/exec/audit/sock");
         // sun_path is a fixed array. Strictly less leaves room for the terminating zero, which
         // the copy of size() + 1 bytes includes.
         ASSERT_LT(path.size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(::bind(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
       },
       audit_listing, ""},
      {"a link inside is refused", false,
       [&](Tree& t) {
         audit(t);
         // The target exists, so the refusal is due to the link itself and not to a dangling one.
         t.File("/secret", "root's");
         ASSERT_EQ(::symlink(t.Path("/secret").c_str(),
                             t.Path("/var/lib/quorlet/exec/audit/link").c_str()),
                   0);
       },
       {}, "platform: symlink detected in managed path: /var/lib/quorlet/exec/audit/link"},
      {"a link at the metrics directory is refused", true,
       [&](Tree& t) {
         audit(t);
         t.File("/elsewhere/f", "f");
         MakeDir(t.Path("/var/lib/quorlet/exec"), 0700);
         // Here the link is the directory the walk starts from, not an entry found in it. The
         // audit walk has succeeded by then, yet nothing is written, because both walks end before
         // the temporary file is created.
         ASSERT_EQ(::symlink(t.Path("/elsewhere").c_str(), t.Path(platform::kMetricsDir).c_str()),
                   0);
       },
       {}, "platform: symlink detected in managed path: /var/lib/quorlet/exec/metrics"},
      {"an empty audit directory: nothing to keep", true,
       [](Tree& t) { MakeDir(t.Path(platform::kAuditDir), 0700); }, {}, ""},
      {"no records at all: nothing to keep", false, [](Tree&) {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    c.make(tree);
    // An ASSERT inside make returns only from that function; without this check the case would go
    // on with a half-built tree.
    if (HasFatalFailure()) return;
    auto path = BackupRecords(base::Context(), c.keep_data, tree.WithFS(*tree.fs));
    if (!c.error.empty()) {
      ASSERT_FALSE(path);
      EXPECT_EQ(path.error().Text(), c.error);
      EXPECT_TRUE(base::Is(path.error(), platform::kErrSymlinkDetected));
      EXPECT_TRUE(tree.Backups().empty());
      continue;
    }
    ASSERT_TRUE(path) << path.error().Text();
    if (c.listing.empty()) {
      EXPECT_EQ(*path, "");
      EXPECT_TRUE(tree.Backups().empty());
      continue;
    }
    EXPECT_EQ(*path, kToday);
    // "/var/lib/" has 9 characters, so substr(9) is the bare file name. A single entry also shows
    // that the temporary file is gone.
    EXPECT_EQ(tree.Backups(), std::vector<std::string>{std::string(kToday.substr(9))});
    const std::string archive = tree.Path(*path);
    // The rename keeps the temporary file's mode, so this checks that records are readable by the
    // owner alone; 07777 masks off the file type.
    EXPECT_EQ(platform::testing::LstatOf(archive)->st_mode & 07777, 0600u);
    EXPECT_EQ(Listing(archive), c.listing);
    std::vector<std::string> files;
    for (const std::string& line : c.listing) {
      // A leading "-" marks a regular file, and the name follows the last space: "-rw------- 0/0
      // 10 exec/audit/checkpoint.json" gives "exec/audit/checkpoint.json".
      if (line.starts_with('-')) files.push_back(line.substr(line.rfind(' ') + 1));
    }
    ExpectUnpacksTo(tree, archive, files);
  }
}

TEST(BackupPathTest, TheUTCDateOfTheClock) {
  // One second before midnight UTC at the end of a month. A local date east of UTC could already
  // be April 1 here, and one west of it still March 31 after the step below.
  base::testing::FakeClock clock(*base::ParseRFC3339Seconds("2026-03-31T23:59:59Z"));
  EXPECT_EQ(AuditBackupPath(clock), "/var/lib/quorlet-audit-backup-2026-03-31.tar.zst");
  EXPECT_EQ(AuditBackupPath(clock, 2), "/var/lib/quorlet-audit-backup-2026-03-31-2.tar.zst");
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(AuditBackupPath(clock), "/var/lib/quorlet-audit-backup-2026-04-01.tar.zst");
}

TEST_F(BackupTest, ASecondBackupOfTheDayTakesTheNextName) {
  Tree tree;
  tree.File("/var/lib/quorlet/exec/audit/a", "first node");
  auto first = BackupRecords(base::Context(), false, tree.WithFS(*tree.fs));
  ASSERT_TRUE(first) << first.error().Text();
  // Kept before the later backups run, so that a replaced first archive would show as a difference
  // in bytes.
  const auto first_bytes = ReadText(tree.Path(*first));
  tree.File("/var/lib/quorlet/exec/audit/a", "second node");
  auto second = BackupRecords(base::Context(), false, tree.WithFS(*tree.fs));
  ASSERT_TRUE(second) << second.error().Text();
  // Nothing changed since the second backup, and the third still gets an archive and a name of its
  // own.
  auto third = BackupRecords(base::Context(), false, tree.WithFS(*tree.fs));
  ASSERT_TRUE(third) << third.error().Text();
  EXPECT_EQ(*first, kToday);
  EXPECT_EQ(*second, "/var/lib/quorlet-audit-backup-2026-01-02-2.tar.zst");
  EXPECT_EQ(*third, "/var/lib/quorlet-audit-backup-2026-01-02-3.tar.zst");
  EXPECT_EQ(ReadText(tree.Path(*first)), first_bytes);
  EXPECT_EQ(tree.Backups().size(), 3u);
  // Unpacked by hand, since ExpectUnpacksTo would compare with the host's file, which now says
  // "second node".
  base::testing::TempDir out;
  platform::ExecRunner runner;
  ASSERT_TRUE(runner.Run(base::Context(), Tool("tar"),
                         {"--zstd", "-xf", tree.Path(*first), "-C", out.Path()})
                  .status);
  EXPECT_EQ(ReadText(out.Join("exec/audit/a")), "first node");
}

// A kill can stop the backup at any point: what it leaves under /var/lib
// must never pass for an archive.
TEST_F(BackupTest, TheUnfinishedArchiveIsAHiddenTemporaryFile) {
  Tree tree;
  tree.File("/var/lib/quorlet/exec/audit/a", "a");
  FailingFS fs(tree.fs);
  std::vector<std::string> while_written;
  // The first file read comes after the temporary file is created and before the rename, so the
  // hook sees the directory as a kill at that moment would leave it.
  fs.BeforeNth(FsOp::kReadFile, 1, [&] { while_written = tree.Backups(); });
  auto path = BackupRecords(base::Context(), false, tree.WithFS(fs));
  ASSERT_TRUE(path) << path.error().Text();
  ASSERT_EQ(while_written.size(), 1u);
  const std::string& temp = while_written[0];
  const std::string_view prefix = ".quorlet-audit-backup-";
  const std::string_view suffix = ".tmp";
  ASSERT_TRUE(temp.starts_with(prefix) && temp.ends_with(suffix)) << temp;
  // What stands in place of the pattern's "*". The assertion above must come first: for a name
  // shorter than both ends the unsigned subtraction would wrap.
  const std::string number =
      temp.substr(prefix.size(), temp.size() - prefix.size() - suffix.size());
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << temp;
  EXPECT_EQ(tree.Backups(), std::vector<std::string>{std::string(kToday.substr(9))});
}

// Only the hidden temporary a killed backup leaves goes: never a name an
// archive has, or that an operator may give one.
TEST(BackupLeftoversTest, OnlyHiddenTemporariesGo) {
  struct Case {
    const char* name;
    bool removed;
  };
  // The "*" must be a decimal number that fits 64 unsigned bits: 18446744073709551615 is the
  // largest and goes, while one more digit, a letter or no digit at all keeps the file. So does a
  // missing leading dot or anything after ".tmp".
  const Case cases[] = {
      {".quorlet-audit-backup-1234567890.tmp", true},
      {".quorlet-audit-backup-18446744073709551615.tmp", true},
      {"quorlet-audit-backup-2026-01-02.tar.zst", false},
      {"quorlet-audit-backup-2026-01-02-2.tar.zst", false},
      {"quorlet-audit-backup-20261201.tar.zst", false},
      {"quorlet-audit-backup-9876543210.tar.zst", false},
      {"quorlet-audit-backup-1234567890.tmp", false},
      {".quorlet-audit-backup-.tmp", false},
      {".quorlet-audit-backup-12x.tmp", false},
      {".quorlet-audit-backup-184467440737095516150.tmp", false},
      {".quorlet-audit-backup-1.tmp.keep", false},
  };
  Tree tree;
  // All names share one directory and one call, so a name that is kept must not stop the removal
  // of the others.
  for (const Case& c : cases) tree.File(std::string("/var/lib/") + c.name, "records");
  RemoveBackupLeftovers(*tree.fs);
  const std::vector<std::string> left = tree.Backups();
  for (const Case& c : cases) {
    // Fails both ways: for a leftover still there and for another file that is gone.
    EXPECT_EQ(std::find(left.begin(), left.end(), c.name) == left.end(), c.removed) << c.name;
  }
}

TEST_F(BackupTest, AFailingStepLeavesNoTemporaryFileAndTheOlderArchive) {
  struct Case {
    std::string name;
    std::function<void(FailingFS&)> plan;
    std::string error;
  };
  // The counts choose the step: the second lstat falls on a and the second read on b. The first
  // rename meets the older archive and fails with EEXIST, so the second one, for the "-2" name,
  // gets the injected error, which is not EEXIST and ends the search.
  const std::vector<Case> cases = {
      {"the walk", [](FailingFS& fs) { fs.FailNth(FsOp::kLstat, 2, base::Error("injected")); },
       "lstat /var/lib/quorlet/exec/audit/a: injected"},
      {"the temporary file",
       [](FailingFS& fs) { fs.FailNth(FsOp::kCreateTemp, 1, base::Error("injected")); },
       "create temp backup: injected"},
      {"a read", [](FailingFS& fs) { fs.FailNth(FsOp::kReadFile, 2, base::Error("injected")); },
       "read /var/lib/quorlet/exec/audit/b: injected"},
      {"the rename",
       [](FailingFS& fs) { fs.FailNth(FsOp::kRenameNoReplace, 2, base::Error("injected")); },
       "rename backup to /var/lib/quorlet-audit-backup-2026-01-02-2.tar.zst: injected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    tree.File("/var/lib/quorlet/exec/audit/a", "a");
    tree.File("/var/lib/quorlet/exec/audit/b", "b");
    // Takes the day's first name. Its content is never unpacked, only compared, to show that the
    // failed backup left it alone.
    WriteText(tree.Path(kToday), "older", 0600);
    FailingFS fs(tree.fs);
    c.plan(fs);
    auto path = BackupRecords(base::Context(), false, tree.WithFS(fs));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().Text(), c.error);
    EXPECT_EQ(tree.Backups(), std::vector<std::string>{std::string(kToday.substr(9))});
    EXPECT_EQ(ReadText(tree.Path(kToday)), "older");
  }
}

TEST_F(BackupTest, FilesThatChangeUnderTheWalk) {
  const std::string a = "/var/lib/quorlet/exec/audit/a";
  const std::string b = "/var/lib/quorlet/exec/audit/b";
  const std::string c = "/var/lib/quorlet/exec/audit/c";
  struct Case {
    std::string name;
    std::function<void(Tree&, FailingFS&)> plan;
    std::vector<std::string> listing;
    // Directory listings expected; with no subdirectory and no metrics, each walk makes one.
    int walks;
  };
  const std::vector<Case> cases = {
      {"a file that grows is read again by a new walk, which finds the new file too",
       [&](Tree& t, FailingFS& fs) {
         // The first walk recorded a with 1 byte, but the read finds the 6 of "a grew", so the
         // attempt is dropped. The hook fires once, so the second walk sees a quiet tree with a at
         // 6 bytes and c at 3.
         fs.BeforeNth(FsOp::kReadFile, 1, [&t, a, c] {
           t.File(a, "a grew");
           t.File(c, "new");
         });
       },
       {"drwx------ 0/0 0 exec/", "drwx------ 0/0 0 exec/audit/", "-rw------- 0/0 6 exec/audit/a",
        "-rw------- 0/0 1 exec/audit/b", "-rw------- 0/0 3 exec/audit/c"},
       2},
      {"a file gone before its read is left out",
       [&](Tree& t, FailingFS& fs) {
         // By the first read b is already recorded. Its absence is no change of size, so the
         // archive is finished without it and without a second walk.
         fs.BeforeNth(FsOp::kReadFile, 1, [&t, b] { std::filesystem::remove(t.Path(b)); });
       },
       {"drwx------ 0/0 0 exec/", "drwx------ 0/0 0 exec/audit/", "-rw------- 0/0 1 exec/audit/a"},
       1},
      {"a file gone between the listing and its examination is left out",
       [&](Tree& t, FailingFS& fs) {
         // The listing already holds a when it disappears, so the lstat that follows finds nothing
         // and the entry is passed over.
         fs.BeforeNth(FsOp::kLstat, 2, [&t, a] { std::filesystem::remove(t.Path(a)); });
       },
       {"drwx------ 0/0 0 exec/", "drwx------ 0/0 0 exec/audit/", "-rw------- 0/0 1 exec/audit/b"},
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Tree tree;
    tree.File(a, "a");
    tree.File(b, "b");
    FailingFS fs(tree.fs);
    k.plan(tree, fs);
    auto path = BackupRecords(base::Context(), false, tree.WithFS(fs));
    ASSERT_TRUE(path) << path.error().Text();
    EXPECT_EQ(fs.Count(FsOp::kReadDir), k.walks);
    EXPECT_EQ(tree.Backups(), std::vector<std::string>{std::string(kToday.substr(9))});
    const std::vector<std::string> listing = Listing(tree.Path(*path));
    EXPECT_EQ(listing, k.listing);
    std::vector<std::string> files;
    for (const std::string& line : listing) {
      if (line.starts_with('-')) files.push_back(line.substr(line.rfind(' ') + 1));
    }
    ExpectUnpacksTo(tree, tree.Path(*path), files);
  }
}

TEST_F(BackupTest, AFileThatKeepsGrowingFailsTheBackup) {
  Tree tree;
  const std::string a = "/var/lib/quorlet/exec/audit/a";
  tree.File(a, "a");
  FailingFS fs(tree.fs);
  // Keeps the file one byte ahead of its record: the walks record 1, 2 and 3 bytes, the reads find
  // 2, 3 and 4. The bound equals kAttempts in backup.cpp and must change with it, as must the
  // count of walks below.
  for (int nth = 1; nth <= 3; ++nth) {
    fs.BeforeNth(FsOp::kReadFile, nth, [&tree, a, nth] { tree.File(a, std::string(nth + 1, 'a')); });
  }
  auto path = BackupRecords(base::Context(), false, tree.WithFS(fs));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().Text(), "size changed while archiving /var/lib/quorlet/exec/audit/a");
  EXPECT_TRUE(base::Is(path.error(), ErrSizeChanged));
  EXPECT_EQ(fs.Count(FsOp::kReadDir), 3);
  // Each of the three attempts had its own temporary file and had to remove it.
  EXPECT_TRUE(tree.Backups().empty());
}

TEST(RecordFilesTest, DirectoriesFirstThenFilesByName) {
  Tree tree;
  tree.File("/d/b", "bb");
  tree.File("/d/a/z", "z");
  tree.File("/d/a/y/x", "x");
  MakeDir(tree.Path("/d/c"), 0700);
  // The prefix takes the place of the walked directory: /d/a/y/x becomes p/a/y/x.
  auto records = RecordFiles(*tree.fs, "/d", "p/");
  ASSERT_TRUE(records) << records.error().Text();
  // All directories precede all files whatever their depth, so /d/c comes before /d/a/y/x.
  // Directories have size 0.
  const std::vector<RecordFile> want = {
      {"/d/a", "p/a", 0, true},      {"/d/a/y", "p/a/y", 0, true}, {"/d/c", "p/c", 0, true},
      {"/d/a/y/x", "p/a/y/x", 1, false}, {"/d/a/z", "p/a/z", 1, false}, {"/d/b", "p/b", 2, false},
  };
  EXPECT_EQ(*records, want);
  // "exec" is there although no record lies under it, and p/c is not, since it is the parent of
  // nothing.
  const std::set<std::string> dirs = {"exec", "p", "p/a", "p/a/y"};
  EXPECT_EQ(DirectorySet(*records), dirs);
  // A missing directory is an empty success, not an error, which lets a node without metrics be
  // backed up with keep_data set.
  auto missing = RecordFiles(*tree.fs, "/none", "p/");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

}  // namespace
}  // namespace quorlet::node::uninstall
