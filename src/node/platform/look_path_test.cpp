/*
 * Checks LookPath against a small real directory tree and SearchPath as a pure function. The
 * fixture builds the tree anew for each test, with same-named files of different modes, so that
 * the order of entries and the executable bit decide which file is found.
 */
#include "node/platform/look_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace quorlet::node::platform {
namespace {

// Directories a and b both hold data and prog, but a/data lacks the executable bit; c holds only a
// directory named dir.
class LookPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path();
    for (const char* dir : {"a", "b", "c"}) std::filesystem::create_directory(root_ + "/" + dir);
    Touch("a/data", 0644);
    Touch("b/data", 0755);
    Touch("a/prog", 0700);
    Touch("b/prog", 0755);
    std::filesystem::create_directory(root_ + "/c/dir");
  }
  // The mode given to open is cut by the umask, so fchmod sets it again exactly.
  void Touch(const std::string& name, mode_t mode) {
    std::string path = root_ + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, mode);
    ::close(fd);
  }

  base::testing::TempDir dir_;
  std::string root_;
};

TEST_F(LookPathTest, FindsTheFirstExecutableFile) {
  const std::string a = root_ + "/a", b = root_ + "/b", c = root_ + "/c";
  // In the path with "::" the middle entry is the working directory; it is passed over because no
  // prog is expected there.
  struct Case {
    std::string file;
    std::string path;
    std::string want;  // empty: not found
  } cases[] = {
      {"prog", a + ":" + b, a + "/prog"},
      {"prog", b + ":" + a, b + "/prog"},
      {"data", a + ":" + b, b + "/data"},  // not executable in a
      {"data", a, ""},
      {"dir", c, ""},  // a directory is no program
      {"prog", c + "::" + a, a + "/prog"},
      {"prog", "", ""},
      {"missing", a + ":" + b, ""},
  };
  for (const auto& tc : cases) {
    auto found = LookPath(tc.file, tc.path);
    if (tc.want.empty()) {
      ASSERT_FALSE(found.has_value()) << tc.file << " in " << tc.path;
      EXPECT_EQ(found.error().Text(),
                "exec: \"" + tc.file + "\": executable file not found in $PATH");
      EXPECT_TRUE(base::Is(found.error(), kErrNotFound));
    } else {
      ASSERT_TRUE(found.has_value()) << tc.file << " in " << tc.path;
      EXPECT_EQ(*found, tc.want);
    }
  }
}

TEST_F(LookPathTest, RefusesAProgramFoundThroughARelativeEntry) {
  // The working directory belongs to the whole process, so it is put back before the first
  // assertion, which could leave the test early.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  auto relative = LookPath("prog", "a");
  auto dot = LookPath("prog", ":" + root_ + "/b");
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(relative.has_value());
  EXPECT_TRUE(base::Is(relative.error(), kErrDot));
  EXPECT_EQ(relative.error().Text(),
            "exec: \"prog\": cannot run executable found relative to current directory");
  // The empty entry is the working directory, which holds no prog here.
  ASSERT_TRUE(dot.has_value());
  EXPECT_EQ(*dot, root_ + "/b/prog");
}

// For user 0 the given PATH has no effect, set or unset; for user 1000 it comes back unchanged,
// and an unset one becomes empty.
TEST(SearchPathTest, RootNeverUsesTheCallersPath) {
  EXPECT_EQ(SearchPath(0, "/tmp/evil:/usr/bin"), kSystemPath);
  EXPECT_EQ(SearchPath(0, nullptr), kSystemPath);
  EXPECT_EQ(SearchPath(1000, "/opt/bin:/usr/bin"), "/opt/bin:/usr/bin");
  EXPECT_EQ(SearchPath(1000, nullptr), "");
}

}  // namespace
}  // namespace quorlet::node::platform
