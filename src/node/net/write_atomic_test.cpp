/*
 * Runs WriteAtomic and SaveTrust against a real file system: modes under several umasks,
 * replacement, the error text of failing steps, concurrent writers and ownership. Where a
 * temporary file could be left behind, the test lists the directory and expects the target alone.
 * One test skips as root and another skips as anyone else, so no single run covers them all.
 */
#include "node/net/write_atomic.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace quorlet::node::net {
namespace {

// Sets the process-wide umask for a scope. The destructor puts the old one back even when an
// ASSERT returns from the test early.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// lstat looks at the entry itself, so a symbolic link under the name would not pass for its
// target. The mask 07777 keeps the set-id and sticky bits, which the 04644 case needs. EXPECT is
// used because ASSERT cannot return from a function that yields a value.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The iterator leaves out "." and ".." but reports other dot files, so a forgotten
// ".state.json.tmp." file shows up. Its order is unspecified, which does not matter to callers
// expecting a single name.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

TEST(WriteAtomic, GivesExactModeWhateverTheMask) {
  struct Case {
    mode_t mask;
    mode_t mode;
    mode_t dir_mode;
  };
  // The file's mode must ignore the mask while the new directory's obeys it: under 0077 the file
  // stays 0644, but the directory's 0755 becomes 0700. Mode 0400 shows that a file its owner may
  // not write can still be filled.
  const Case cases[] = {
      {0000, 0644, 0755},
      {0077, 0644, 0700},
      {0022, 04644, 0755},
      {0022, 0400, 0755},
  };
  for (const auto& c : cases) {
    base::testing::TempDir dir;
    const std::string path = dir.Join("net/state.json");
    {
      Umask mask(c.mask);
      ASSERT_TRUE(WriteAtomic(path, "data", c.mode).has_value());
    }
    EXPECT_EQ(ModeOf(path), c.mode) << std::oct << c.mask;
    EXPECT_EQ(ModeOf(dir.Join("net")), c.dir_mode) << std::oct << c.mask;
    EXPECT_EQ(*base::ReadFile(path), "data");
    EXPECT_EQ(Entries(dir.Join("net")), std::vector<std::string>{"state.json"});
  }
}

TEST(WriteAtomic, SaveTrustIsPrivateAndExistingDirectoryKeepsItsMode) {
  base::testing::TempDir dir;
  ASSERT_EQ(::mkdir(dir.Join("net").c_str(), 0711), 0);
  // mkdir applies the umask, so chmod makes the mode exactly 0711. That differs from the 0755
  // WriteAtomic asks for, so a change to an existing directory would show.
  ASSERT_EQ(::chmod(dir.Join("net").c_str(), 0711), 0);
  // With nothing masked, the 0600 below can only come from SaveTrust.
  Umask mask(0);
  ASSERT_TRUE(SaveTrust(dir.Join("net/trust.jsonl"), "{}\n").has_value());
  EXPECT_EQ(ModeOf(dir.Join("net/trust.jsonl")), 0600u);
  EXPECT_EQ(ModeOf(dir.Join("net")), 0711u);
}

TEST(WriteAtomic, ReplacesAnExistingFile) {
  base::testing::TempDir dir;
  const std::string path = dir.Join("state.json");
  // Longer than the new content, so writing over it in place without truncating would leave a
  // tail.
  std::ofstream(path) << "old content that is longer";
  ASSERT_TRUE(WriteAtomic(path, "new", 0644).has_value());
  EXPECT_EQ(*base::ReadFile(path), "new");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.json"});
}

TEST(WriteAtomic, FailedRenameLeavesOldEntryAndNoTemporaryFile) {
  base::testing::TempDir dir;
  // A non-empty directory cannot be replaced by a file.
  const std::string path = dir.Join("state.json");
  std::filesystem::create_directories(path);
  std::ofstream(path + "/old") << "old";
  auto written = WriteAtomic(path, "new", 0644);
  ASSERT_FALSE(written.has_value());
  // Only the start is compared, because the temporary name goes on with digits taken from the
  // clock.
  EXPECT_EQ(written.error().Text().rfind("rename temp state.json: rename " + dir.Path() +
                                             "/.state.json.tmp.",
                                         0),
            0u)
      << written.error().Text();
  EXPECT_EQ(*base::ReadFile(path + "/old"), "old");
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.json"});
}

TEST(WriteAtomic, ReportsDirectoryFailure) {
  base::testing::TempDir dir;
  // A regular file stands where a directory is needed. The error names that file, not the deeper
  // directory that was asked for.
  std::ofstream(dir.Join("file")) << "x";
  auto written = WriteAtomic(dir.Join("file/net/state.json"), "x", 0644);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(),
            "mkdir state dir: mkdir " + dir.Join("file") + ": not a directory");
}

TEST(WriteAtomic, ReportsUnwritableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  base::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
  // The directory exists, so making it succeeds and the failure comes from creating the temporary
  // file. The mode is restored right after the call, before an ASSERT can leave the test.
  auto written = WriteAtomic(dir.Join("state.json"), "x", 0644);
  ::chmod(dir.Path().c_str(), 0700);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text().rfind("write temp state.json: open " + dir.Path() +
                                             "/.state.json.tmp.",
                                         0),
            0u)
      << written.error().Text();
}

TEST(WriteAtomic, ConcurrentSavesNeverShareATemporaryFile) {
  base::testing::TempDir dir;
  const std::string path = dir.Join("state.json");
  constexpr int kWriters = 8;
  constexpr int kRounds = 50;
  std::vector<std::string> contents;
  // Each writer has its own letter and length, from 1000 times 'a' to 1007 times 'h', so mixed or
  // cut content equals none of them.
  for (int i = 0; i < kWriters; ++i) contents.push_back(std::string(1000 + i, 'a' + i));
  // Sized before the threads start, and each thread touches only its own element, so no lock is
  // needed.
  std::vector<int> failures(kWriters, 0);
  {
    // Each jthread joins when the vector is destroyed, so the closing brace waits for all writers
    // before the results are read.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        for (int r = 0; r < kRounds; ++r) {
          if (!WriteAtomic(path, contents[i], 0644)) ++failures[i];
        }
      });
    }
  }
  for (int f : failures) EXPECT_EQ(f, 0);
  // Whole content of one writer, never a mix.
  std::string final_content = *base::ReadFile(path);
  // Which writer lands last is left open; any one writer's whole content will do.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"state.json"});
}

TEST(WriteAtomic, SetsOwnerOnTheDescriptor) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  base::testing::TempDir dir;
  const std::string path = dir.Join("state.json");
  // An owner other than the root user running the test, so the ids below show that the request
  // took effect.
  ASSERT_TRUE(WriteAtomic(path, "x", 0644, base::FileOwner{65534, 65534}).has_value());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace quorlet::node::net
