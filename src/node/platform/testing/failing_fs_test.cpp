/*
 * Checks the failing FS over a real temporary directory: which call fails, when an action runs,
 * and what a failed replacement leaves on disk. Each test plans its failures or actions first,
 * then makes numbered calls and compares both the results and the files.
 */
#include "node/platform/testing/failing_fs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform::testing {
namespace {

TEST(FailingFSTest, FailsOnlyTheChosenCall) {
  base::testing::TempDir dir;
  FailingFS fs(RootedFS(dir));
  fs.FailNth(FsOp::kMkdirAll, 2, base::Error("injected"));
  EXPECT_TRUE(fs.MkdirAll("/a", 0755));
  auto second = fs.MkdirAll("/b", 0755);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), "injected");
  EXPECT_TRUE(fs.MkdirAll("/c", 0755));
  EXPECT_EQ(fs.Count(FsOp::kMkdirAll), 3);
  // The failed call is recorded too.
  EXPECT_EQ(fs.Paths(FsOp::kMkdirAll), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(fs.Paths(FsOp::kRemove), std::vector<std::string>{});
  // "b" is absent because the failing call never reached the inner FS.
  EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(fs.Resolve("/x"), dir.Join("x"));
}

TEST(FailingFSTest, RunsAnActionBeforeTheChosenCall) {
  base::testing::TempDir dir;
  FailingFS fs(RootedFS(dir));
  WriteText(dir.Join("f"), "old");
  // The first read is call 1 and sees the old text; the action fires on call 2, before the file is
  // read.
  fs.BeforeNth(FsOp::kReadFile, 2, [&] { WriteText(dir.Join("f"), "changed"); });
  EXPECT_EQ(fs.ReadFile("/f"), "old");
  EXPECT_EQ(fs.ReadFile("/f"), "changed");
  EXPECT_EQ(fs.Count(FsOp::kReadFile), 2);
}

TEST(FailingFSTest, AReplacementFailsBeforeOrAfterItsRename) {
  base::testing::TempDir dir;
  FailingFS fs(RootedFS(dir));
  WriteText(dir.Join("f"), "old");
  const base::ReplaceOptions options{.temp_name = [](int) -> base::Result<std::string> {
    return std::string(".f.tmp");
  }};
  // The two plans use separate numbers, so the first ReplaceFile stops before its rename and the
  // second fails after it. The third has no plan and succeeds.
  fs.FailNthReplace(1, base::ReplaceStep::kChmod, base::Error("injected"));
  fs.FailNthReplace(2, base::ReplaceStep::kSyncDir, base::Error("late"));
  auto before = fs.ReplaceFile("/f", "new", options);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().step, base::ReplaceStep::kChmod);
  EXPECT_EQ(before.error().cause.Text(), "injected");
  EXPECT_EQ(ReadText(dir.Join("f")), "old");
  // The temporary file ".f.tmp" must be gone as well, not just the target unchanged.
  EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"f"});
  auto after = fs.ReplaceFile("/f", "new", options);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().step, base::ReplaceStep::kSyncDir);
  // Although the call reported a failure, the new content is in place.
  EXPECT_EQ(ReadText(dir.Join("f")), "new");
  EXPECT_TRUE(fs.ReplaceFile("/f", "third", options));
  EXPECT_EQ(ReadText(dir.Join("f")), "third");
}

}  // namespace
}  // namespace quorlet::node::platform::testing
