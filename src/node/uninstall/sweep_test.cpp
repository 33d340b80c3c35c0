/*
 * Checks how removal treats missing paths, paths that cannot be examined and symbolic links, with
 * a temporary directory as the root. Lstat failures are injected by call number, while the links
 * are real ones whose fate is read straight from the temporary directory.
 */
#include "node/uninstall/sweep.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "node/platform/errors.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::uninstall {
namespace {

using platform::testing::FailingFS;
using platform::testing::FsOp;
using platform::testing::LstatOf;
using platform::testing::ReadText;
using platform::testing::WriteText;

TEST(SweepTest, OnlyAMissingPathIsAbsent) {
  struct Case {
    int err;
    bool exists;
  };
  const Case cases[] = {{ENOENT, false}, {ENOTDIR, false}, {EACCES, true}, {EIO, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    base::testing::TempDir dir;
    FailingFS fs(platform::testing::RootedFS(dir));
    // The count runs over the life of `fs`: Exists makes the first Lstat, RemoveTree the second.
    fs.FailNth(FsOp::kLstat, 1, base::PathError("lstat", "/etc/quorlet", c.err));
    EXPECT_EQ(Exists(fs, "/etc/quorlet"), c.exists);
    // What cannot be examined is not counted as removed.
    fs.FailNth(FsOp::kLstat, 2, base::PathError("lstat", "/etc/quorlet", c.err));
    // With EACCES, RemoveTree must fail rather than report success; with ENOENT it succeeds and
    // removes nothing.
    EXPECT_EQ(RemoveTree(fs, "/etc/quorlet").has_value(), !c.exists);
  }
  base::testing::TempDir dir;
  auto fs = platform::testing::RootedFS(dir);
  // The target does not exist, so a check that followed the link would call this path absent.
  ASSERT_EQ(::symlink("/nowhere", dir.Join("dangling").c_str()), 0);
  EXPECT_TRUE(Exists(*fs, "/dangling"));
  EXPECT_FALSE(Exists(*fs, "/none"));
}

TEST(SweepTest, RemovalNeverFollowsALink) {
  base::testing::TempDir dir;
  auto fs = platform::testing::RootedFS(dir);
  WriteText(dir.Join("outside/keep"), "theirs");
  WriteText(dir.Join("tree/sub/file"), "ours");
  // One link inside the tree and two at the top, one to a directory and one to a file. They all
  // lead to "outside", which must survive.
  ASSERT_EQ(::symlink(dir.Join("outside").c_str(), dir.Join("tree/sub/inner").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("outside").c_str(), dir.Join("linked").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Join("outside/keep").c_str(), dir.Join("file-link").c_str()), 0);

  // A link inside a tree goes as a link.
  ASSERT_TRUE(RemoveTree(*fs, "/tree"));
  EXPECT_FALSE(LstatOf(dir.Join("tree")));
  // A link at the path itself is refused and stays.
  for (auto remove : {RemoveTree, RemoveFile}) {
    for (const std::string path : {"/linked", "/file-link"}) {
      auto refused = remove(*fs, path);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().Text(), "platform: symlink detected in managed path: " + path);
      EXPECT_TRUE(base::Is(refused.error(), platform::kErrSymlinkDetected));
      EXPECT_TRUE(LstatOf(dir.Join(path.substr(1))));
    }
  }
  EXPECT_EQ(ReadText(dir.Join("outside/keep")), "theirs");
  // Nothing there is success.
  EXPECT_TRUE(RemoveTree(*fs, "/tree"));
  EXPECT_TRUE(RemoveFile(*fs, "/none"));
}

}  // namespace
}  // namespace quorlet::node::uninstall
