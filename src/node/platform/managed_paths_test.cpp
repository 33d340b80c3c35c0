/*
 * Pins the list of managed paths and the checks that go with it. The list tests compare exact text
 * and order; the link tests run CheckNoSymlinkInPath on a real tree in a temporary directory and
 * on a file system with an injected failure; the last test covers how IsDirNotEmpty reads an
 * error.
 */
#include "node/platform/managed_paths.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/temp_dir.h"
#include "node/platform/errors.h"
#include "node/platform/symlink_check.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::MakeDir;
using testing::RootedFS;
using testing::WriteText;

// The paths are spelled out here instead of taken from the constants, so a changed constant fails
// the test.
TEST(ManagedPathsTest, TheElevenPathsInOrderInAFreshListEachTime) {
  const std::vector<std::string> want = {
      "/etc/quorlet",
      "/var/lib/quorlet",
      "/var/lib/quorlet/net",
      "/var/lib/quorlet/exec",
      "/var/lib/quorlet/exec/audit",
      "/var/lib/quorlet/exec/metrics",
      "/var/lib/quorlet/exec/created.json",
      "/usr/local/lib/quorlet",
      "/run/quorlet",
      "/etc/systemd/system/quorlet-exec.service",
      "/etc/systemd/system/quorlet-net.service",
  };
  std::vector<std::string> first = ManagedPaths();
  EXPECT_EQ(first, want);
  // Changing the returned list must not reach the next caller's copy.
  first[0] = "/changed";
  first.pop_back();
  EXPECT_EQ(ManagedPaths(), want);
  for (const std::string& path : want) EXPECT_TRUE(IsManagedPath(path)) << path;
}

// Other spellings of a managed path are refused, as are files inside managed directories that are
// not listed themselves.
TEST(ManagedPathsTest, OnlyTheExactTextIsManaged) {
  for (std::string_view path :
       {"/etc/quorlet/", "/etc//quorlet", "etc/quorlet", "/usr/local/lib/quorlet/quorlet.prev",
        "/usr/local/bin/quorlet", "/run/quorlet/exec.sock", "/var/lib/quorlet/node.key", "",
        "/", "/changed"}) {
    EXPECT_FALSE(IsManagedPath(path)) << path;
  }
}

TEST(CheckNoSymlinkInPathTest, ExaminesThePathAndEveryAncestorOnARealTree) {
  base::testing::TempDir dir;
  auto fs = RootedFS(dir);
  MakeDir(dir.Join("var/lib/quorlet/exec"));
  WriteText(dir.Join("var/lib/quorlet/exec/created.json"), "{}");
  MakeDir(dir.Join("elsewhere/inner"));
  // The target does not exist: the link must be noticed by looking at it, not by following it.
  ASSERT_EQ(::symlink("/nowhere", dir.Join("var/lib/quorlet/dangling").c_str()), 0);
  // /etc is a link to elsewhere/, which holds the link inner/unit.
  ASSERT_EQ(::symlink(dir.Join("elsewhere").c_str(), dir.Join("etc").c_str()), 0);
  ASSERT_EQ(::symlink("/nowhere", dir.Join("elsewhere/inner/unit").c_str()), 0);

  // Missing components are accepted, so "/var/lib/quorlet/dangling/below/it" passes its two lowest
  // levels and is refused at the link. The component named is in cleaned form, without "//" or
  // "/./".
  struct Case {
    std::string path;
    std::string refused;  // the component named, "" when accepted
  };
  const Case cases[] = {
      {"/no/such/path/at/all", ""},
      {"/", ""},
      {"/var/lib/quorlet/exec/created.json", ""},
      {"/var/lib/quorlet/exec/", ""},
      {"/var/lib/quorlet/dangling", "/var/lib/quorlet/dangling"},
      {"/var/lib/quorlet/dangling/below/it", "/var/lib/quorlet/dangling"},
      {"/var//lib/quorlet/./dangling", "/var/lib/quorlet/dangling"},
      {"/etc/quorlet", "/etc"},
      {"/etc/inner", "/etc"},
      // Both /etc and the unit are links: the longer one is named, as the
      // path is examined from its end upwards.
      {"/etc/inner/unit", "/etc/inner/unit"},
  };
  for (const Case& c : cases) {
    auto checked = CheckNoSymlinkInPath(*fs, c.path);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked) << c.path << ": " << checked.error().Text();
      continue;
    }
    ASSERT_FALSE(checked) << c.path;
    EXPECT_TRUE(base::Is(checked.error(), kErrSymlinkDetected));
    EXPECT_EQ(checked.error().Text(), "platform: symlink detected in managed path: " + c.refused);
  }
}

TEST(CheckNoSymlinkInPathTest, ReportsAnInspectionFailure) {
  base::testing::TempDir dir;
  auto failing = std::make_shared<testing::FailingFS>(RootedFS(dir));
  // The walk goes from the end upwards: the first Lstat is for /var/lib, which is missing and
  // passed over, and the second is for /var.
  failing->FailNth(testing::FsOp::kLstat, 2, base::Error("lstat /var: permission denied"));
  auto checked = CheckNoSymlinkInPath(*failing, "/var/lib");
  ASSERT_FALSE(checked);
  // The check puts its own "lstat /var: " before the injected text, which starts with the same
  // words.
  EXPECT_EQ(checked.error().Text(), "lstat /var: lstat /var: permission denied");
  EXPECT_FALSE(base::Is(checked.error(), kErrSymlinkDetected));
}

// A file system may report a directory that still has entries as ENOTEMPTY or EEXIST, so both
// count, wrapped or not. The errno decides: an error with only matching text does not count.
TEST(IsDirNotEmptyTest, NotEmptyOrExistsAtAnyDepth) {
  EXPECT_TRUE(IsDirNotEmpty(base::PathError("remove", "/x", ENOTEMPTY)));
  EXPECT_TRUE(IsDirNotEmpty(base::Errorf("a: %w", base::PathError("rmdir", "/x", EEXIST))));
  EXPECT_FALSE(IsDirNotEmpty(base::PathError("remove", "/x", ENOENT)));
  EXPECT_FALSE(IsDirNotEmpty(base::Error("directory not empty")));
}

}  // namespace
}  // namespace quorlet::node::platform
