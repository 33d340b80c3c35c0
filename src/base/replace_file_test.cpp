/*
 * Runs ReplaceFile and ReplaceFileAt against real files in temporary directories and judges them
 * by what is left on disk. Small helpers supply temporary names, refusals and sorted directory
 * listings. A listing is compared whole after a replacement, so a leftover temporary file fails
 * the test as surely as wrong content does. Failures are driven by a table whose rows each break
 * one step, while the last test swaps a directory's path for a link to show that the open
 * descriptor decides where the file lands.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace quorlet::base {
namespace {

// Holds the file-creation mask for one scope. The mask belongs to the whole process, so it is put
// back in the destructor, which also runs when a failed ASSERT returns from the test early.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Names in the directory, hidden ones included, so a leftover such as ".t.tmp" shows up. Sorted
// because directory iteration has no fixed order and the results are compared with literal lists.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at the entry itself, without following a link. If lstat fails the test is marked failed
// and the zeroed struct comes back, so callers still read defined values.
struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Ignores the attempt number and offers the same name each time, so a name that is taken stays
// taken until TempFile::CreateAt runs out of tries.
TempFile::NameFn FixedName(std::string name) {
  return [name = std::move(name)](int) -> Result<std::string> { return name; };
}

Status Refused(std::string_view text) { return Fail(Error(std::string(text))); }

TEST(ReplaceFile, WritesTheContentUnderTheTargetName) {
  testing::TempDir dir;
  const std::string target = dir.Join("state.json");
  std::ofstream(target) << "old content that is longer";
  // The old text is the longer one on purpose: writing "new" over it in place without truncating
  // would leave "new content that is longer".
  ASSERT_TRUE(ReplaceFile(target, "new", {.temp_name = FixedName(".state.json.tmp")}));
  EXPECT_EQ(*ReadFile(target), "new");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.json"});

  // Streamed content, flushed with its directory.
  auto streamed =
      ReplaceFile(target,
                  [](TempFile& file) -> Status {
                    // Two writes through one descriptor must append to each other; Q_TRY hands the
                    // first one's error back to ReplaceFile as the writer's result.
                    Q_TRY(file.Write(AsBytes(std::string_view("two "))));
                    return file.Write(AsBytes(std::string_view("parts")));
                  },
                  {.temp_name = FixedName(".state.json.tmp"), .sync_file = true, .sync_dir = true});
  ASSERT_TRUE(streamed);
  EXPECT_EQ(*ReadFile(target), "two parts");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.json"});
}

TEST(ReplaceFile, ModeIsExactOrTheCreationModeLessTheMask) {
  struct Case {
    mode_t mask;
    mode_t create_mode;
    std::optional<mode_t> mode;
    mode_t want;
  };
  // Without a mode the mask applies: 0644 under 0077 leaves 0600. With a mode it does not: 0644
  // under 0077 stays 0644, and 04755 keeps its set-user-ID bit although the file was created as
  // 0600.
  const Case cases[] = {
      {0022, 0600, std::nullopt, 0600}, {0077, 0644, std::nullopt, 0600},
      {0022, 0644, std::nullopt, 0644}, {0077, 0600, 0644, 0644},
      {0000, 0600, 0400, 0400},         {0022, 0600, 04755, 04755},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const std::string target = dir.Join("unit");
    {
      // Only the replacement runs under the case's mask; the temporary directory was made before
      // it.
      Umask mask(c.mask);
      ASSERT_TRUE(ReplaceFile(
          target, "x",
          {.temp_name = FixedName(".unit.tmp"), .create_mode = c.create_mode, .mode = c.mode}));
    }
    // 07777 keeps the permission, set-ID and sticky bits and drops the file type, which st_mode
    // also carries.
    EXPECT_EQ(Lstat(target).st_mode & 07777, c.want) << std::oct << c.mask << " " << c.create_mode;
  }
}

TEST(ReplaceFile, SetsOwnerAndExactModeOnTheDescriptor) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  testing::TempDir dir;
  const std::string target = dir.Join("ledger");
  // A change of owner after the mode would clear the set-user-ID bit.
  ASSERT_TRUE(ReplaceFile(
      target, "{}",
      {.temp_name = FixedName(".ledger.tmp"), .owner = FileOwner{65534, 65534}, .mode = 04755}));
  const struct stat st = Lstat(target);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  EXPECT_EQ(*ReadFile(target), "{}");
}

TEST(ReplaceFile, AsksForAnotherNameWhileOneIsTakenAndNeverFollowsALink) {
  testing::TempDir dir;
  const std::string outside = dir.Join("outside");
  std::ofstream(outside) << "kept";
  ASSERT_EQ(::mkdir(dir.Join("d").c_str(), 0700), 0);
  // The first candidate is a link to an existing file. Exclusive creation treats even a link as a
  // taken name, so nothing is written through it. The second candidate is a plain file, which
  // leaves ".t.2" to be created and renamed to "t".
  ASSERT_EQ(::symlink(outside.c_str(), dir.Join("d/.t.0").c_str()), 0);
  std::ofstream(dir.Join("d/.t.1")) << "taken";
  std::vector<int> attempts;
  auto names = [&attempts](int attempt) -> Result<std::string> {
    attempts.push_back(attempt);
    return ".t." + std::to_string(attempt);
  };
  ASSERT_TRUE(ReplaceFile(dir.Join("d/t"), "new", {.temp_name = names}));
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(*ReadFile(dir.Join("d/t")), "new");
  EXPECT_EQ(*ReadFile(outside), "kept");
  EXPECT_EQ(*ReadFile(dir.Join("d/.t.1")), "taken");
  // Both obstacles are still there: only a temporary file that this call created may be removed.
  EXPECT_EQ(Entries(dir.Join("d")), (std::vector<std::string>{".t.0", ".t.1", "t"}));
}

TEST(ReplaceFile, BeforeRenameSeesTheWholeClosedFileAndTheOldTarget) {
  testing::TempDir dir;
  const std::string target = dir.Join("t");
  std::ofstream(target) << "old";
  int calls = 0;
  auto check = [&]() -> Status {
    ++calls;
    // The temporary file is read by its name while the target still has the old text, so the
    // callback has to run after the last write and before the rename.
    EXPECT_EQ(*ReadFile(dir.Join(".t.tmp")), "new");
    EXPECT_EQ(*ReadFile(target), "old");
    return Ok();
  };
  ASSERT_TRUE(
      ReplaceFile(target, "new",
                  {.temp_name = FixedName(".t.tmp"), .sync_file = true, .before_rename = check}));
  // Guards the expectations inside the callback, which would pass unnoticed if it never ran.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*ReadFile(target), "new");
}

// Each step that fails is named, its cause kept; the temporary file is gone
// and the target holds its old content.
TEST(ReplaceFile, EveryFailureNamesItsStepAndLeavesTheTargetAsItWas) {
  // The defaults describe a replacement that would succeed, and each row overrides what makes its
  // own step fail. Rows use designated initializers, which must follow the order of these fields.
  struct Case {
    const char* name;
    ReplaceStep step;
    std::string want;  // the cause's text; "" when it names the temporary file
    std::string path = "t";
    TempFile::NameFn temp_name = FixedName(".t.tmp");
    ContentWriter write = [](TempFile& f) { return f.Write(AsBytes(std::string_view("new"))); };
    bool sync_file = false;
    std::function<Status()> before_rename;
    bool as_others_only = false;
    std::optional<FileOwner> owner;
  };
  // A descriptor that cannot be flushed: the null device.
  auto unflushable = [](TempFile& f) -> Status {
    // dup2 puts the null device under the file's own descriptor number, so the later fsync fails
    // with EINVAL although the descriptor is valid. UniqueFd closes just the extra descriptor.
    UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null.Valid() || ::dup2(null.Get(), f.Fd()) < 0) return Refused("no null device");
    return Ok();
  };
  // A descriptor closed behind the file's back.
  auto closed = [](TempFile& f) -> Status {
    ::close(f.Fd());
    // Success is reported so that the run goes on to the file's own close, which then meets EBADF.
    // The row leaves sync_file off, since a flush would fail first and name kSync instead.
    return Ok();
  };
  Case cases[] = {
      {.name = "directory missing",
       .step = ReplaceStep::kOpenDir,
       .want = "open DIR/none: no such file or directory",
       .path = "none/t"},
      {.name = "no name",
       .step = ReplaceStep::kCreate,
       .want = "no random",
       .temp_name = [](int) -> Result<std::string> { return Fail(Error("no random")); }},
      {.name = "every name taken",
       .step = ReplaceStep::kCreate,
       .want = "open DIR/taken: file exists",
       .temp_name = FixedName("taken")},
      {.name = "owner refused",
       .step = ReplaceStep::kChown,
       .want = "chown DIR/.t.tmp: operation not permitted",
       .as_others_only = true,
       .owner = FileOwner{0, 0}},
      {.name = "write",
       .step = ReplaceStep::kWrite,
       .want = "disk full",
       .write = [](TempFile&) { return Refused("disk full"); }},
      {.name = "flush",
       .step = ReplaceStep::kSync,
       .want = "sync DIR/.t.tmp: invalid argument",
       .write = unflushable,
       .sync_file = true},
      {.name = "close",
       .step = ReplaceStep::kClose,
       .want = "close DIR/.t.tmp: bad file descriptor",
       .write = closed},
      {.name = "caller's check",
       .step = ReplaceStep::kCheck,
       .want = "context canceled",
       .before_rename = [] { return Refused("context canceled"); }},
      {.name = "rename over a directory",
       .step = ReplaceStep::kRename,
       .want = "rename DIR/.t.tmp DIR/dir: is a directory",
       .path = "dir"},
  };
  for (auto& c : cases) {
    // Root may give a file to any owner, so the refusal this row expects would not happen.
    if (c.as_others_only && ::geteuid() == 0) continue;
    // A new directory for each row, so that nothing left by one failure can hide or cause another.
    testing::TempDir dir;
    std::ofstream(dir.Join("t")) << "old";
    std::ofstream(dir.Join("taken")) << "other";
    ASSERT_EQ(::mkdir(dir.Join("dir").c_str(), 0700), 0);
    std::ofstream(dir.Join("dir/inside")) << "inner";
    // The directory flush is requested in each row, yet none may get that far: by then the target
    // would already hold the new content.
    auto replaced = ReplaceFile(dir.Join(c.path), c.write,
                                {.temp_name = c.temp_name,
                                 .owner = c.owner,
                                 .sync_file = c.sync_file,
                                 .before_rename = c.before_rename,
                                 .sync_dir = true});
    // Stops here on an unexpected success, because error() may not be called on a result that
    // holds no error.
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error().step, c.step) << c.name;
    std::string want = c.want;
    // Fills in the real directory, twice for the rename text. Each search starts again from the
    // front, so the loop ends only if the directory's path does not itself contain "DIR".
    for (size_t at; (at = want.find("DIR")) != std::string::npos;) want.replace(at, 3, dir.Path());
    EXPECT_EQ(replaced.error().cause.Text(), want) << c.name;
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"dir", "t", "taken"})) << c.name;
    EXPECT_EQ(*ReadFile(dir.Join("t")), "old") << c.name;
    EXPECT_EQ(*ReadFile(dir.Join("taken")), "other") << c.name;
    EXPECT_EQ(Entries(dir.Join("dir")), std::vector<std::string>{"inside"}) << c.name;
  }
}

TEST(ReplaceFileAt, StaysInTheDirectoryItWasGiven) {
  // The directory moved away and a link planted at its old path: the
  // replacement still lands in the directory that was opened.
  testing::TempDir root;
  const std::string dir = root.Join("store");
  const std::string elsewhere = root.Join("elsewhere");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // The descriptor stays bound to the directory itself, whatever happens to its path afterwards.
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir_fd.Valid());
  std::filesystem::rename(dir, root.Join("moved"));
  std::filesystem::create_directory_symlink(elsewhere, dir);

  ASSERT_TRUE(ReplaceFileAt(dir_fd.Get(), dir, "a", "x",
                            {.temp_name = FixedName(".a.tmp"), .sync_dir = true}));
  // Resolving the path again would have followed the link and put the file here.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(*ReadFile(root.Join("moved/a")), "x");
  EXPECT_EQ(Entries(root.Join("moved")), std::vector<std::string>{"a"});

  // Errors name the directory by the path it was given.
  auto refused = ReplaceFileAt(
      dir_fd.Get(), dir, "a", "y",
      {.temp_name = FixedName(".a.tmp"), .before_rename = [] { return Refused("stop"); }});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().step, ReplaceStep::kCheck);
  EXPECT_EQ(*ReadFile(root.Join("moved/a")), "x");
  EXPECT_EQ(Entries(root.Join("moved")), std::vector<std::string>{"a"});
  // The name is not a plain one: "a" is a regular file by now, so "a/b" cannot be resolved. The
  // temporary file is still created without trouble, which makes the rename the step that fails,
  // and it must be removed afterwards.
  auto renamed = ReplaceFileAt(dir_fd.Get(), dir, "a/b", "y", {.temp_name = FixedName(".a.tmp")});
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().step, ReplaceStep::kRename);
  EXPECT_EQ(renamed.error().cause.Text(),
            "rename " + dir + "/.a.tmp " + dir + "/a/b: not a directory");
  EXPECT_EQ(Entries(root.Join("moved")), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quorlet::base
