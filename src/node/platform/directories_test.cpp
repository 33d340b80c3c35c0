/*
 * Checks on a scratch host how the managed directories are made, repaired and removed, and that
 * the results match a literal table of paths, modes and numeric owners. The fixture builds a
 * platform over a fake host, the tests call it, and the outcome is read back with Lstat under the
 * host's root rather than taken from the returned status alone. Failures are provoked by a
 * wrapping file system that makes the nth call of one operation fail, or by a prepared obstacle
 * such as a link, a file or a missing group. Owners are really changed, so the tests run only as
 * root.
 */
#include "node/platform/directories.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/platform.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::FakeHost;
using testing::kServiceGID;
using testing::kServiceUID;
using testing::LstatOf;
using testing::MakeDir;
using testing::WriteText;

// Holds numeric ids where DirectorySpec holds account names, so a comparison also covers the
// lookup from name to id.
struct Row {
  std::string path;
  mode_t mode;
  uid_t uid;
  gid_t gid;
};

// Written out by hand instead of derived from DirectorySpecs, so a changed path, mode or owner
// there fails a test. The order matters: returned paths are compared with it as a sequence.
const std::vector<Row> kRows = {
    {"/etc/quorlet", 0755, 0, 0},
    {"/var/lib/quorlet", 0755, 0, kServiceGID},
    {"/var/lib/quorlet/net", 0755, kServiceUID, kServiceGID},
    {"/var/lib/quorlet/exec", 0700, 0, 0},
    {"/usr/local/lib/quorlet", 0755, 0, 0},
    {"/run/quorlet", 0750, 0, kServiceGID},
};

std::vector<std::string> RowPaths() {
  std::vector<std::string> paths;
  for (const Row& row : kRows) paths.push_back(row.path);
  return paths;
}

class DirectoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no chown is tried without the right to
    // do it.
    if (::geteuid() != 0) GTEST_SKIP() << "giving directories other owners needs root";
  }

  // The ASSERT ends only this helper, not the calling test; it guards the dereferences of st below
  // it.
  void ExpectOwned(const std::string& host_path, mode_t mode, uid_t uid, gid_t gid) {
    auto st = LstatOf(host.Path(host_path));
    ASSERT_TRUE(st) << host_path;
    EXPECT_TRUE(S_ISDIR(st->st_mode)) << host_path;
    // The mask keeps the setuid, setgid and sticky bits too, so a stray special bit also fails the
    // comparison.
    EXPECT_EQ(st->st_mode & 07777, mode) << host_path;
    EXPECT_EQ(st->st_uid, uid) << host_path;
    EXPECT_EQ(st->st_gid, gid) << host_path;
  }

  FakeHost host;
  // Initialised from host, so it must stay declared after it.
  std::unique_ptr<Platform> platform = host.NewPlatform();
  base::Context ctx;
};

TEST_F(DirectoriesTest, TheTableInOrder) {
  std::vector<std::string> paths;
  for (const DirectorySpec& spec : DirectorySpecs()) paths.emplace_back(spec.path);
  EXPECT_EQ(paths, RowPaths());
}

TEST_F(DirectoriesTest, AnEmptyHostGetsSixRowsWithExactModesAndOwners) {
  // Under this mask a plain mkdir with 0755 or 0750 yields 0700, so the expected modes come out
  // only if they are set explicitly afterwards.
  testing::ScopedUmask mask(077);
  auto created = platform->EnsureDirectories(ctx);
  ASSERT_TRUE(created.status) << created.status.error().Text();
  EXPECT_EQ(created.paths, RowPaths());
  for (const Row& row : kRows) ExpectOwned(row.path, row.mode, row.uid, row.gid);

  // The returned paths name only directories made by that call, so a second run over a complete
  // host returns none.
  auto again = platform->EnsureDirectories(ctx);
  ASSERT_TRUE(again.status);
  EXPECT_TRUE(again.paths.empty());
  for (const Row& row : kRows) ExpectOwned(row.path, row.mode, row.uid, row.gid);
}

TEST_F(DirectoriesTest, RepairsTheStateNetAndExecDirectoriesOnly) {
  for (const Row& row : kRows) MakeDir(host.Path(row.path), 0700);
  ::chmod(host.Path("/var/lib/quorlet/exec").c_str(), 0755);
  // With the chmod before it, exec now differs from its row in mode, user and group, and all three
  // must be put back.
  ASSERT_EQ(::chown(host.Path("/var/lib/quorlet/exec").c_str(), kServiceUID, kServiceGID), 0);
  ::chmod(host.Path("/etc/quorlet").c_str(), 0777);
  ASSERT_EQ(::chown(host.Path("/run/quorlet").c_str(), kServiceUID, 0), 0);
  auto created = platform->EnsureDirectories(ctx);
  ASSERT_TRUE(created.status) << created.status.error().Text();
  EXPECT_TRUE(created.paths.empty());
  ExpectOwned("/var/lib/quorlet", 0755, 0, kServiceGID);
  ExpectOwned("/var/lib/quorlet/net", 0755, kServiceUID, kServiceGID);
  // An exec directory of any other mode would be refused by its store.
  ExpectOwned("/var/lib/quorlet/exec", 0700, 0, 0);
  // Rows without repair stay as they were found.
  ExpectOwned("/etc/quorlet", 0777, 0, 0);
  ExpectOwned("/run/quorlet", 0700, kServiceUID, 0);
  ExpectOwned("/usr/local/lib/quorlet", 0700, 0, 0);
}

TEST_F(DirectoriesTest, RepairSkipsWhatIsAlreadyRight) {
  for (const Row& row : kRows) {
    MakeDir(host.Path(row.path), row.mode);
    ASSERT_EQ(::chown(host.Path(row.path).c_str(), row.uid, row.gid), 0);
  }
  // No failure is scheduled here; the wrapper serves only to count calls.
  auto failing = std::make_shared<testing::FailingFS>(host.fs);
  auto created = host.NewPlatform(failing)->EnsureDirectories(ctx);
  ASSERT_TRUE(created.status);
  EXPECT_EQ(failing->Count(testing::FsOp::kChmod), 0);
  EXPECT_EQ(failing->Count(testing::FsOp::kChown), 0);
}

TEST_F(DirectoriesTest, AFileInPlaceOfADirectoryFailsBeforeAnythingIsMade) {
  WriteText(host.Path("/etc/quorlet"), "not a directory");
  auto created = platform->EnsureDirectories(ctx);
  ASSERT_FALSE(created.status);
  EXPECT_EQ(created.status.error().Text(), "path /etc/quorlet exists but is not a directory");
  EXPECT_TRUE(created.paths.empty());
  // Row 2 would have created /var on its way, so its absence shows that the run ended at row 1.
  EXPECT_FALSE(LstatOf(host.Path("/var")));
}

TEST_F(DirectoriesTest, FailuresReturnWhatWasMadeSoFar) {
  struct Case {
    std::string name;
    testing::FsOp op;
    int nth;
    std::vector<std::string> paths;
    std::string want;
  };
  // nth counts calls of one operation from 1, and each new row makes one call of it. A failed
  // mkdir leaves its row out of the paths, while a failed chmod or chown keeps it in, because the
  // directory already exists by then.
  const Case cases[] = {
      {"mkdir of row 2", testing::FsOp::kMkdirAll, 2, {"/etc/quorlet"},
       "mkdir /var/lib/quorlet: injected"},
      {"chmod of row 3", testing::FsOp::kChmod, 3,
       {"/etc/quorlet", "/var/lib/quorlet", "/var/lib/quorlet/net"},
       "chmod /var/lib/quorlet/net: injected"},
      {"chown of row 1", testing::FsOp::kChown, 1, {"/etc/quorlet"}, "chown /etc/quorlet: injected"},
  };
  for (const Case& c : cases) {
    // A new host for each case, since directories left by an earlier one would shift the call
    // counts.
    FakeHost fresh;
    auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
    failing->FailNth(c.op, c.nth, base::Error("injected"));
    auto created = fresh.NewPlatform(failing)->EnsureDirectories(ctx);
    ASSERT_FALSE(created.status) << c.name;
    EXPECT_EQ(created.status.error().Text(), c.want) << c.name;
    EXPECT_EQ(created.paths, c.paths) << c.name;
  }
  FakeHost fresh;
  // Row 1 belongs to root and succeeds; row 2 is the first to need this group. It is still among
  // the returned paths, as it was made before the lookup failed.
  fresh.users->groups.erase("quorlet");
  auto created = fresh.NewPlatform()->EnsureDirectories(ctx);
  ASSERT_FALSE(created.status);
  EXPECT_EQ(created.status.error().Text(),
            "lookup group quorlet: lookup group quorlet: unknown group quorlet");
  EXPECT_EQ(created.paths, (std::vector<std::string>{"/etc/quorlet", "/var/lib/quorlet"}));
}

TEST_F(DirectoriesTest, ALinkInARowRefusesIt) {
  base::testing::TempDir elsewhere;
  MakeDir(host.Path("/var/lib"));
  // The target is a real directory, so a check that followed links would accept it; the last
  // expectation shows that nothing was made through the link.
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), host.Path("/var/lib/quorlet").c_str()), 0);
  auto created = platform->EnsureDirectories(ctx);
  ASSERT_FALSE(created.status);
  EXPECT_EQ(created.status.error().Text(),
            "platform: symlink detected in managed path: /var/lib/quorlet");
  EXPECT_EQ(created.paths, std::vector<std::string>{"/etc/quorlet"});
  EXPECT_EQ(testing::Entries(elsewhere.Path()), std::vector<std::string>{});
}

TEST_F(DirectoriesTest, RemoveDirectoriesDeepestFirst) {
  for (const char* path : {"/var/lib/quorlet/exec/audit", "/etc/quorlet"}) MakeDir(host.Path(path));
  // The audit directory must go before its grandparent can.
  ASSERT_TRUE(platform->RemoveDirectories(
      ctx, {"/var/lib/quorlet/exec", "/var/lib/quorlet", "/var/lib/quorlet/exec/audit",
            "/run/quorlet"}));
  EXPECT_FALSE(LstatOf(host.Path("/var/lib/quorlet")));
  EXPECT_TRUE(LstatOf(host.Path("/etc/quorlet")));
}

TEST_F(DirectoriesTest, RemoveDirectoriesStopsAtThePathOutsideTheList) {
  MakeDir(host.Path("/var/lib/quorlet/exec/metrics"));
  MakeDir(host.Path("/tmp"));
  // /tmp comes first in the list but is the shallowest, so the deeper metrics directory is removed
  // before /tmp is refused, and that removal stands.
  auto removed = platform->RemoveDirectories(ctx, {"/tmp", "/var/lib/quorlet/exec/metrics"});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(), "platform: path is outside managed allowlist: /tmp");
  EXPECT_TRUE(base::Is(removed.error(), kErrPathOutsideAllowlist));
  EXPECT_FALSE(LstatOf(host.Path("/var/lib/quorlet/exec/metrics")));
  EXPECT_TRUE(LstatOf(host.Path("/tmp")));

  WriteText(host.Path("/etc/quorlet/config.json"), "{}");
  auto not_empty = platform->RemoveDirectories(ctx, {"/etc/quorlet"});
  ASSERT_FALSE(not_empty);
  // Only the prefix is compared, because the rest of the text depends on the scratch root and the
  // system's error.
  EXPECT_TRUE(not_empty.error().Text().starts_with("remove directory /etc/quorlet: remove "))
      << not_empty.error().Text();

  base::testing::TempDir elsewhere;
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), host.Path("/run").c_str()), 0);
  auto linked = platform->RemoveDirectories(ctx, {"/run/quorlet"});
  ASSERT_FALSE(linked);
  // The error names /run, the parent that is the link, not the requested path below it.
  EXPECT_EQ(linked.error().Text(), "platform: symlink detected in managed path: /run");
}

TEST_F(DirectoriesTest, EnsureParentTraversableMakesOnlyAMissingParent) {
  testing::ScopedUmask mask(077);
  ASSERT_TRUE(EnsureParentTraversable(*host.fs, "/var/lib/quorlet/exec"));
  // The group is root's here, not the service group of the table: a parent made this way gets a
  // mode but no owner.
  ExpectOwned("/var/lib/quorlet", 0755, 0, 0);
  EXPECT_FALSE(LstatOf(host.Path("/var/lib/quorlet/exec")));
  ::chmod(host.Path("/var/lib/quorlet").c_str(), 0700);
  ASSERT_TRUE(EnsureParentTraversable(*host.fs, "/var/lib/quorlet/exec"));
  ExpectOwned("/var/lib/quorlet", 0700, 0, 0);

  auto failing = std::make_shared<testing::FailingFS>(host.fs);
  // The first Lstat is that of the parent, /etc/quorlet. The injected error does not mean
  // "missing", so it is reported and no directory is made in response.
  failing->FailNth(testing::FsOp::kLstat, 1, base::Error("injected"));
  auto inspected = EnsureParentTraversable(*failing, "/etc/quorlet/x");
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error().Text(), "inspect /etc/quorlet: injected");
}

}  // namespace
}  // namespace quorlet::node::platform
