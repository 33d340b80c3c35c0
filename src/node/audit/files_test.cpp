/*
 * Exercises the owned-directory store against a real file system. The fixture opens a fresh store
 * for each test, and most tests then work from two sides: they plant or inspect entries by path
 * with plain system calls, and reach the same entries through the store's handle. Refusals are
 * checked twice over, by the storage error returned and by the state left on disk, so an operation
 * that fails after doing damage is caught too. Tests that need a file owned by someone else run as
 * root and are skipped otherwise.
 */
#include "node/audit/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "node/audit/testing/log_fixture.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

namespace fs = std::filesystem;

// Used just where the test runs as root, so it has to differ from 0 for the owner check to fail.
constexpr uid_t kOtherUser = 65534;

// Sets the file-creation mask for a scope. The destructor puts the old one back even when an
// ASSERT leaves the test early; the mask belongs to the whole process, so later tests would
// inherit it.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

using testing::IsStorageError;

// The stream is a temporary, closed at the end of its statement, so the content is written before
// the mode is set. The chmod is needed because the creation mode goes through the mask and can't
// carry a setuid bit.
void WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Keeps the setuid, setgid and sticky bits, so a comparison with 0700 or 0600 also proves that
// none of them is set.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Directory entries come in no fixed order, so lists of more than one name are sorted before they
// are compared.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A store over <temp>/store, made the way OpenFiles makes it.
class FilesTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so tests may use files_ without
  // checking it for null.
  void SetUp() override {
    dir_ = tmp_.Join("store");
    auto files = OpenFiles(dir_);
    ASSERT_TRUE(files.has_value());
    files_ = std::move(*files);
  }
  // The path of an entry for access behind the store's back, without its checks.
  std::string At(const std::string& name) const { return dir_ + "/" + name; }
  // Makes an entry "entry" and expects Read and WriteAtomic to refuse it
  // and leave it as it was.
  void ExpectRefused(const std::string& name, const std::function<void(const std::string&)>& make);

  // Declared before files_, so the store and its directory handle are destroyed first.
  base::testing::TempDir tmp_;
  std::string dir_;
  std::unique_ptr<Files> files_;
  // Never cancelled; tests of an ended context make their own.
  base::Context ctx_;
};

TEST(OpenFiles, CreatesPrivateDirectoryWhateverTheMask) {
  // None of these masks takes a bit from 0700, so the result must be the same each time. Under
  // 0000 a directory created with wider permissions would show them.
  for (mode_t mask : {0000, 0077, 0022}) {
    base::testing::TempDir tmp;
    // Comes after the temporary directory, so that one is made under the usual mask.
    Umask m(mask);
    auto files = OpenFiles(tmp.Join("a/b/audit"));
    ASSERT_TRUE(files.has_value()) << std::oct << mask;
    EXPECT_EQ(ModeOf(tmp.Join("a/b/audit")), 0700u);
  }
}

// Each case builds one flawed path and returns it for OpenFiles to refuse.
TEST(OpenFiles, RefusesUnownedDirectories) {
  struct Case {
    std::string name;
    std::function<std::string(const base::testing::TempDir&)> make;
  };
  const Case cases[] = {
      {"mode 0750",
       [](const auto& t) {
         // The mode is set in a second step because create_directory applies the mask.
         fs::create_directory(t.Join("d"));
         ::chmod(t.Join("d").c_str(), 0750);
         return t.Join("d");
       }},
      {"setgid bit",
       [](const auto& t) {
         // The permission bits are right here; the extra 02000 alone makes the mode differ from
         // 0700.
         fs::create_directory(t.Join("d"));
         ::chmod(t.Join("d").c_str(), 02700);
         return t.Join("d");
       }},
      {"symbolic link to a good directory",
       [](const auto& t) {
         fs::create_directory(t.Join("real"));
         ::chmod(t.Join("real").c_str(), 0700);
         // The target would pass every check, so the refusal can only come from not following the
         // link.
         fs::create_directory_symlink(t.Join("real"), t.Join("link"));
         return t.Join("link");
       }},
      {"symbolic link with a trailing slash",
       [](const auto& t) {
         fs::create_directory(t.Join("real"));
         ::chmod(t.Join("real").c_str(), 0700);
         fs::create_directory_symlink(t.Join("real"), t.Join("link"));
         // With the slash kept, the system would resolve the link and reach the good directory.
         // OpenFiles cleans the path first, so the last component is the link again.
         return t.Join("link/");
       }},
      {"regular file",
       [](const auto& t) {
         // Mode 0700 matches what a directory needs, which leaves the file type as the sole flaw.
         WriteFile(t.Join("f"), "x", 0700);
         return t.Join("f");
       }},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, since the cases reuse the names "d", "real" and "link".
    base::testing::TempDir tmp;
    std::string path = c.make(tmp);
    auto files = OpenFiles(path);
    ASSERT_FALSE(files.has_value()) << c.name;
    EXPECT_TRUE(IsStorageError(files.error())) << c.name;
    // The exact text shows that no path or system error is added to the message.
    EXPECT_EQ(files.error().Text(), "trust_storage");
  }
}

TEST(OpenFiles, RefusesForeignOwnedDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  base::testing::TempDir tmp;
  fs::create_directory(tmp.Join("d"));
  // With the mode correct, the owner is the one thing left to refuse.
  ASSERT_EQ(::chmod(tmp.Join("d").c_str(), 0700), 0);
  ASSERT_EQ(::chown(tmp.Join("d").c_str(), kOtherUser, kOtherUser), 0);
  auto files = OpenFiles(tmp.Join("d"));
  ASSERT_FALSE(files.has_value());
  EXPECT_TRUE(IsStorageError(files.error()));
}

TEST_F(FilesTest, ReadsPresentAndMissingFiles) {
  WriteFile(At("trust.jsonl"), "line\n", 0600);
  auto present = files_->Read(ctx_, "trust.jsonl");
  ASSERT_TRUE(present.has_value());
  // The first dereference takes the result, the second the optional inside it. A missing file is a
  // success holding an empty optional, not an error.
  EXPECT_EQ(**present, "line\n");
  auto missing = files_->Read(ctx_, "settings.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(FilesTest, RefusesUnusableEntries) {
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> make;
  };
  const std::string outside = tmp_.Join("outside");
  // Usable in itself, with mode 0600 and one link, so a refusal of the link below is not due to
  // its target.
  WriteFile(outside, "secret", 0600);
  const Case cases[] = {
      {"mode 0644", [](const auto& p) { WriteFile(p, "x", 0644); }},
      {"setuid bit", [](const auto& p) { WriteFile(p, "x", 04600); }},
      {"two links",
       [&](const auto& p) {
         WriteFile(p, "x", 0600);
         // The second name lies outside the store, yet the link count of 2 gives it away.
         ASSERT_EQ(::link(p.c_str(), (tmp_.Join("second")).c_str()), 0);
       }},
      {"symbolic link out of the directory", [&](const auto& p) { fs::create_symlink(outside, p); }},
      {"symbolic link inside the directory",
       [&](const auto& p) {
         // Even a good file of the same directory may not be reached through a link.
         WriteFile(At("real"), "x", 0600);
         fs::create_symlink("real", p);
       }},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"directory",
       [](const auto& p) {
         // Given a file's mode, so the type check is what must refuse it.
         fs::create_directory(p);
         ::chmod(p.c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    ExpectRefused(c.name, c.make);
  }
  // Neither the write nor the removal went through the link to its target.
  EXPECT_EQ(*base::ReadFile(outside), "secret");
  EXPECT_EQ(Sorted(*files_->Names(ctx_)), std::vector<std::string>{});
}

TEST_F(FilesTest, RefusesForeignOwnedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ExpectRefused("owned by another user", [](const std::string& p) {
    // The mode stays 0600 and the link count 1, so the owner check alone is tested.
    WriteFile(p, "x", 0600);
    ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0);
  });
}

// An ASSERT in here returns from this helper only; the calling test goes on with its next case.
void FilesTest::ExpectRefused(const std::string& name,
                              const std::function<void(const std::string&)>& make) {
  const std::string path = At("entry");
  make(path);
  // Taken with lstat, so for a link it describes the link and not the target.
  struct stat before;
  ASSERT_EQ(::lstat(path.c_str(), &before), 0);

  // For the FIFO this also shows that opening does not wait for a writer, which would hang the
  // test.
  auto read = files_->Read(ctx_, "entry");
  ASSERT_FALSE(read.has_value()) << name;
  EXPECT_TRUE(IsStorageError(read.error())) << name;
  auto opened = files_->Open(ctx_, "entry");
  ASSERT_FALSE(opened.has_value()) << name;
  EXPECT_TRUE(IsStorageError(opened.error())) << name;

  auto written = files_->WriteAtomic(ctx_, "entry", "new");
  ASSERT_FALSE(written.has_value()) << name;
  EXPECT_TRUE(IsStorageError(written.error())) << name;
  auto removed = files_->Remove(ctx_, "entry");
  ASSERT_FALSE(removed.has_value()) << name;
  EXPECT_TRUE(IsStorageError(removed.error())) << name;
  struct stat after;
  ASSERT_EQ(::lstat(path.c_str(), &after), 0) << name;
  // A replacement by rename would change the inode, and a write in place the modification time.
  EXPECT_EQ(after.st_ino, before.st_ino) << name;
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << name;

  // Clears the way for the next case, which uses "entry" again. Removing a name that isn't there
  // is no error, so the two extra files can be removed whether or not the case made them.
  fs::remove_all(path);
  fs::remove(At("real"));
  fs::remove(tmp_.Join("second"));
}

TEST_F(FilesTest, RefusesNamesThatAreNotPlain) {
  // The length 3 keeps the zero byte in the last name. Passed on as a C string it would end at
  // "a", so the store would act on a different entry.
  const std::string names[] = {"", ".", "..", "a/b", "/etc/passwd", std::string("a\0b", 3)};
  for (const auto& name : names) {
    auto read = files_->Read(ctx_, name);
    ASSERT_FALSE(read.has_value()) << name;
    EXPECT_TRUE(IsStorageError(read.error()));
    auto opened = files_->Open(ctx_, name);
    ASSERT_FALSE(opened.has_value()) << name;
    EXPECT_TRUE(IsStorageError(opened.error()));
    auto written = files_->WriteAtomic(ctx_, name, "x");
    ASSERT_FALSE(written.has_value()) << name;
    EXPECT_TRUE(IsStorageError(written.error()));
    auto removed = files_->Remove(ctx_, name);
    ASSERT_FALSE(removed.has_value()) << name;
    EXPECT_TRUE(IsStorageError(removed.error()));
  }
  // No refused write left a file, not even a temporary one.
  EXPECT_TRUE(files_->Names(ctx_)->empty());
}

TEST_F(FilesTest, WritesPrivateFileAtomically) {
  // The second round starts with the file of the first in place, so its first write is a
  // replacement too.
  for (mode_t mask : {0000, 0077}) {
    Umask m(mask);
    ASSERT_TRUE(files_->WriteAtomic(ctx_, "settings.json", "{}").has_value());
    EXPECT_EQ(ModeOf(At("settings.json")), 0600u);
    EXPECT_EQ(**files_->Read(ctx_, "settings.json"), "{}");
    ASSERT_TRUE(files_->WriteAtomic(ctx_, "settings.json", "{\"a\":1}").has_value());
    EXPECT_EQ(**files_->Read(ctx_, "settings.json"), "{\"a\":1}");
  }
  // A single name remains, so each temporary file was renamed into place.
  EXPECT_EQ(*files_->Names(ctx_), std::vector<std::string>{"settings.json"});
}

TEST_F(FilesTest, RemovesAFile) {
  WriteFile(At("2026-01-02.jsonl"), "line\n", 0600);
  WriteFile(At("checkpoint.json"), "{}", 0600);
  ASSERT_TRUE(files_->Remove(ctx_, "2026-01-02.jsonl").has_value());
  EXPECT_EQ(*files_->Names(ctx_), std::vector<std::string>{"checkpoint.json"});
  // Nothing there is nothing to do.
  EXPECT_TRUE(files_->Remove(ctx_, "2026-01-02.jsonl").has_value());
  EXPECT_EQ(*files_->Names(ctx_), std::vector<std::string>{"checkpoint.json"});
}

// On failure it returns an empty observation, so the test records the failure and carries on.
FileObservation Observed(Files& files, std::string_view name) {
  auto file = files.Open(base::Context(), name);
  EXPECT_TRUE(file.has_value() && *file != nullptr) << name;
  return file && *file ? (*file)->Seen() : FileObservation{};
}

// The buffer is 8 bytes larger than the observed size: "first\n" gives 14 bytes of room and must
// yield 6. Content beyond that size would show up in the comparison.
std::string ReadWhole(StoredFile& file) {
  std::string content(static_cast<size_t>(file.Seen().stamp.size) + 8, '\0');
  auto got = file.ReadAt(0, content);
  EXPECT_TRUE(got.has_value());
  content.resize(got.value_or(0));
  return content;
}

// Overwrites bytes in place, keeping the inode, and puts the old access and
// modification times back.
void OverwriteKeepingTimes(const std::string& path, off_t at, std::string_view bytes) {
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  // futimens takes the access time first, then the modification time. It can't set the change
  // time, which moves on with this very call.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
}

TEST_F(FilesTest, ObservesWhatTellsFileVersionsApart) {
  auto missing = files_->Open(ctx_, "day");
  ASSERT_TRUE(missing.has_value());
  // Absence is a successful result holding a null pointer.
  EXPECT_EQ(*missing, nullptr);

  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", "abc\n").has_value());
  const FileObservation first = Observed(*files_, "day");
  struct stat st;
  ASSERT_EQ(::stat(At("day").c_str(), &st), 0);
  EXPECT_EQ(first.stamp.inode, st.st_ino);
  EXPECT_EQ(first.stamp.size, 4);
  EXPECT_EQ(first.stamp.ctime_ns, st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec);
  // Looking at a file, which opens it, must not alter its stamp.
  EXPECT_EQ(Observed(*files_, "day").stamp, first.stamp);

  // The same bytes written again are another file.
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", "abc\n").has_value());
  const FileObservation replaced = Observed(*files_, "day");
  // The new file is created while the old one still holds the name, so the two can't share an
  // inode number.
  EXPECT_NE(replaced.stamp.inode, first.stamp.inode);

  // A byte changed in place with the old times put back: the change time
  // moved on, or the first look was too recent to be relied on.
  OverwriteKeepingTimes(At("day"), 1, "X");
  const FileObservation changed = Observed(*files_, "day");
  EXPECT_EQ(changed.stamp.inode, replaced.stamp.inode);
  // Size, inode and modification time all match the earlier look, which leaves the change time to
  // tell the two apart.
  EXPECT_EQ(changed.stamp.mtime_ns, replaced.stamp.mtime_ns);
  EXPECT_FALSE(replaced.settled && changed.stamp == replaced.stamp);

  std::ofstream(At("day"), std::ios::app) << "d\n";
  // An append in place adds 2 bytes to the 4 already there.
  EXPECT_EQ(Observed(*files_, "day").stamp.size, 6);
}

TEST_F(FilesTest, OpenedVersionOutlivesItsReplacement) {
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", "first\n").has_value());
  auto first = files_->Open(ctx_, "day");
  ASSERT_TRUE(first.has_value() && *first != nullptr);
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", "second, longer\n").has_value());
  // The name now leads to the second file, but the open descriptor keeps the first one readable.
  EXPECT_EQ(ReadWhole(**first), "first\n");
  char tail[3];
  EXPECT_EQ((*first)->ReadAt(2, tail).value_or(0), 3u);
  EXPECT_EQ(std::string_view(tail, 3), "rst");
  // Offset 6 is the end of "first\n", so nothing is read. The fallback of 9 keeps an error from
  // passing as that 0.
  EXPECT_EQ((*first)->ReadAt(6, tail).value_or(9), 0u);
}

TEST_F(FilesTest, ReplacesWithAnOpenedVersionAndATail) {
  std::string big(300 * 1024, 'x');
  // A letter every 1000 bytes breaks the run of "x", so a lost or displaced piece changes the
  // result: offset 1000 holds "m", as 1000 % 26 is 12.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", big).has_value());
  auto head = files_->Open(ctx_, "day");
  ASSERT_TRUE(head.has_value() && *head != nullptr);
  // Source and target are the same name. That works because the head is read through its own
  // descriptor while the new content goes to a temporary file.
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", **head, "tail\n").has_value());
  EXPECT_EQ(*base::ReadFile(At("day")), big + "tail\n");
  EXPECT_EQ(ModeOf(At("day")), 0600u);
  EXPECT_EQ(Sorted(*files_->Names(ctx_)), std::vector<std::string>{"day"});

  // A version of another store's file serves as well.
  base::testing::TempDir other_dir;
  auto other = OpenFiles(other_dir.Join("other"));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE((*other)->WriteAtomic(ctx_, "day", "elsewhere\n").has_value());
  auto foreign = (*other)->Open(ctx_, "day");
  ASSERT_TRUE(foreign.has_value() && *foreign != nullptr);
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "copy", **foreign, "more\n").has_value());
  EXPECT_EQ(*base::ReadFile(At("copy")), "elsewhere\nmore\n");
}

TEST_F(FilesTest, AVersionCutShortIsNotCopied) {
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "day", "abcdef\n").has_value());
  auto head = files_->Open(ctx_, "day");
  ASSERT_TRUE(head.has_value() && *head != nullptr);
  // Shortens the file under the open descriptor: the stamp still says 7 bytes, but 2 remain, so
  // the copy can't be completed.
  ASSERT_EQ(::truncate(At("day").c_str(), 2), 0);
  auto written = files_->WriteAtomic(ctx_, "copy", **head, "x\n");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(IsStorageError(written.error()));
  EXPECT_FALSE(fs::exists(At("copy")));
  // The failed copy came before the rename, and its temporary file is gone as well.
  EXPECT_EQ(Sorted(*files_->Names(ctx_)), std::vector<std::string>{"day"});
}

TEST_F(FilesTest, RemovesOnlyItsOwnLeftoverTemporaryFiles) {
  const std::string own = ".00112233445566778899aabbccddeeff.tmp";
  const std::string other_own = ".ffeeddccbbaa99887766554433221100.tmp";
  WriteFile(At(own), "cut", 0600);
  // Neither an empty file nor mode 0644 spares a leftover; the name and the file type decide.
  WriteFile(At(other_own), "", 0644);
  // Not named as the store names its temporary files.
  const std::string upper = ".00112233445566778899AABBCCDDEEFF.tmp";
  // One digit short, 36 characters instead of 37.
  const std::string short_name = ".00112233445566778899aabbccddeef.tmp";
  // 33 digits make up for the dot, so the length of 37 is right and the check of the first
  // character has to catch it.
  const std::string no_dot = "00112233445566778899aabbccddeeff0.tmp";
  WriteFile(At(upper), "x", 0600);
  WriteFile(At(short_name), "x", 0600);
  WriteFile(At(no_dot), "x", 0600);
  WriteFile(At("checkpoint.json"), "{}", 0600);
  // Named so, but no regular file: a link (to a file outside) and a directory.
  const std::string link = ".0123456789abcdef0123456789abcdef.tmp";
  const std::string dir = ".abcdef0123456789abcdef0123456789.tmp";
  WriteFile(tmp_.Join("outside"), "keep", 0600);
  fs::create_symlink(tmp_.Join("outside"), At(link));
  fs::create_directory(At(dir));

  ASSERT_TRUE(files_->RemoveLeftovers(ctx_).has_value());
  EXPECT_EQ(Sorted(*files_->Names(ctx_)),
            Sorted({upper, short_name, no_dot, "checkpoint.json", link, dir}));
  EXPECT_TRUE(fs::is_symlink(At(link)));
  EXPECT_EQ(*base::ReadFile(tmp_.Join("outside")), "keep");

  // With an ended context the listing fails first, so no entry is looked at.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_TRUE(IsStorageError(files_->RemoveLeftovers(ctx).error()));
}

TEST(ChangeSettled, OnlyChangesInAnEarlierSecond) {
  struct Case {
    struct timespec change;
    struct timespec now;
    bool settled;
  };
  // The first case is one nanosecond apart and still settled, because 10 < 11 in whole seconds;
  // the third is almost a second apart and is not.
  const Case cases[] = {
      {{10, 999999999}, {11, 0}, true},
      {{10, 0}, {12, 500}, true},
      {{11, 0}, {11, 999999999}, false},
      {{11, 500}, {11, 400}, false},  // stamped finer than the coarse clock
      {{12, 0}, {11, 0}, false},      // the clock was set back
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangeSettled(c.change, c.now), c.settled)
        << c.change.tv_sec << "." << c.change.tv_nsec << " at " << c.now.tv_sec << "."
        << c.now.tv_nsec;
  }
}

TEST_F(FilesTest, ListsEveryEntry) {
  WriteFile(At("a"), "", 0600);
  // Names applies no check of mode, type or name, so temporary files and directories are listed
  // like the rest.
  WriteFile(At(".0123.tmp"), "", 0644);
  fs::create_directory(At("metrics"));
  EXPECT_EQ(Sorted(*files_->Names(ctx_)), (std::vector<std::string>{".0123.tmp", "a", "metrics"}));
}

TEST_F(FilesTest, EndedContextFailsEveryOperation) {
  WriteFile(At("a"), "old", 0600);
  // Cancelling ends this context alone; ctx_ stays usable for the last check.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_TRUE(IsStorageError(files_->Names(ctx).error()));
  EXPECT_TRUE(IsStorageError(files_->Read(ctx, "a").error()));
  EXPECT_TRUE(IsStorageError(files_->Open(ctx, "a").error()));
  EXPECT_TRUE(IsStorageError(files_->WriteAtomic(ctx, "a", "new").error()));
  EXPECT_TRUE(IsStorageError(files_->Remove(ctx, "a").error()));
  EXPECT_EQ(*base::ReadFile(At("a")), "old");
  EXPECT_EQ(*files_->Names(ctx_), std::vector<std::string>{"a"});
}

TEST_F(FilesTest, StaysWithTheDirectoryItOpened) {
  // Moving the directory away and planting a link in its place does not
  // redirect the store.
  const std::string elsewhere = tmp_.Join("elsewhere");
  fs::create_directory(elsewhere);
  // A rename keeps the inode, so the store's handle still refers to the moved directory.
  fs::rename(dir_, tmp_.Join("moved"));
  fs::create_directory_symlink(elsewhere, dir_);
  ASSERT_TRUE(files_->WriteAtomic(ctx_, "a", "x").has_value());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(*base::ReadFile(tmp_.Join("moved/a")), "x");
}

TEST_F(FilesTest, ClosedStoreRefusesAccess) {
  ASSERT_TRUE(files_->Close().has_value());
  // On an open store, reading or removing this missing name would succeed, so these errors come
  // from the closed handle.
  EXPECT_TRUE(IsStorageError(files_->Read(ctx_, "a").error()));
  EXPECT_TRUE(IsStorageError(files_->Open(ctx_, "a").error()));
  EXPECT_TRUE(IsStorageError(files_->Names(ctx_).error()));
  EXPECT_TRUE(IsStorageError(files_->WriteAtomic(ctx_, "a", "x").error()));
  EXPECT_TRUE(IsStorageError(files_->Remove(ctx_, "a").error()));
}

}  // namespace
}  // namespace quorlet::node::audit
