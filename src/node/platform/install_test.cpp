/*
 * Installs onto a fake host, a temporary root with scripted commands, and checks the files, the
 * ledger and the commands that result. The tests cover a clean host, a repeated installation,
 * refused input, and failures at successive steps, where the rollback must remove what the call
 * made and nothing else. Owners and modes are real, so the tests are skipped unless they run as
 * root. The last test checks how New chooses its file system.
 */
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/errors.h"
#include "node/platform/managed_paths.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/platform.h"
#include "node/platform/testing/expected_calls.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::FakeHost;
using testing::LstatOf;
using testing::ReadText;
using testing::RunnerCall;
using testing::WriteText;

const InstallConfig kConfig{.exec_path = "/usr/local/bin/quorlet"};

// Sorted, as Install sorts its result before returning it. The ledger's own path is among the
// nine.
const std::vector<std::string> kCleanInstall = {
    "/etc/quorlet",
    "/etc/systemd/system/quorlet-exec.service",
    "/etc/systemd/system/quorlet-net.service",
    "/run/quorlet",
    "/usr/local/lib/quorlet",
    "/var/lib/quorlet",
    "/var/lib/quorlet/exec",
    "/var/lib/quorlet/exec/created.json",
    "/var/lib/quorlet/net",
};


// host and ctx are built anew for each test. Tests that need other command results build a second
// FakeHost and leave this one's script unused.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing with real owners needs root";
    // The service user is missing, so the installation creates it.
    host.runner->On("id", {.exit_code = 1});
    // Install checks the executable on the host before it changes anything, so without this file
    // the tests would end at that check.
    host.PlaceExecutable(kConfig.exec_path);
  }

  // The managed paths that exist on the host.
  std::vector<std::string> Present(const FakeHost& h) const {
    // Goes by Lstat, so anything standing at a managed path counts, whatever its type; the result
    // keeps the order of ManagedPaths.
    std::vector<std::string> present;
    for (const std::string& path : ManagedPaths()) {
      if (LstatOf(h.Path(path))) present.push_back(path);
    }
    return present;
  }

  FakeHost host;
  base::Context ctx;
};

TEST_F(InstallTest, ACleanHostGetsNinePathsTheAccountAndTheLedger) {
  auto installed = host.NewPlatform()->Install(ctx, kConfig);
  ASSERT_TRUE(installed) << installed.error().Text();
  EXPECT_TRUE(installed->user_created);
  EXPECT_EQ(installed->created_paths, kCleanInstall);
  EXPECT_EQ(ReadText(host.Path(kLedgerPath)), ReadText(testing::Testdata("created.json")));
  const auto calls = host.runner->Calls();
  // The count shows that a good installation runs nothing further: one look for the user, two
  // commands to create group and user, and the reload once the units are in place.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "id");
  EXPECT_EQ(calls[1].name, "groupadd");
  EXPECT_EQ(calls[2].name, "useradd");
  EXPECT_EQ(calls[3], testing::kReloadCall);
  EXPECT_EQ(ReadText(host.Path(kExecUnitPath)), ReadText(testing::Testdata("quorlet-exec.service")));
  EXPECT_EQ(ReadText(host.Path(kNetUnitPath)), ReadText(testing::Testdata("quorlet-net.service")));
}

TEST_F(InstallTest, AnInstalledHostKeepsTheOldEntriesAndDropsItems) {
  auto platform = host.NewPlatform();
  ASSERT_TRUE(platform->Install(ctx, kConfig));
  // Replaces the ledger just written with one that differs in each respect the second call must
  // handle: a path Install does not make itself, a shorter list, and an item.
  Ledger with_items{.version = 1,
                    .created = {"/var/lib/quorlet/exec/audit", "/etc/quorlet"},
                    .user_created = true,
                    .items = {{"db", "main", ""}}};
  ASSERT_TRUE(platform->WriteLedger(ctx, with_items));
  ::chmod(host.Path(kNetDir).c_str(), 0700);
  // Owner and mode of the net directory and the text of its unit are now wrong. The second
  // installation has to repair them without listing them as created.
  ASSERT_EQ(::chown(host.Path(kNetDir).c_str(), 0, 0), 0);
  WriteText(host.Path(kNetUnitPath), "edited", 0600);

  // The user exists now.
  auto again = platform->Install(ctx, kConfig);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->user_created);
  // Nothing was missing, so the call adds no path of its own. The two old entries remain, the
  // ledger's path joins them, and the unit files stay out although one was rewritten.
  const std::vector<std::string> want = {"/etc/quorlet", "/var/lib/quorlet/exec/audit",
                                         "/var/lib/quorlet/exec/created.json"};
  EXPECT_EQ(again->created_paths, want);
  auto ledger = platform->ReadLedger(ctx);
  ASSERT_TRUE(ledger);
  // user_created is true here but false in the result: the result speaks of this call, the ledger
  // of all installations so far. The items are gone.
  EXPECT_EQ(*ledger, (Ledger{.version = 1, .created = want, .user_created = true}));
  EXPECT_EQ(LstatOf(host.Path(kNetDir))->st_mode & 07777, 0755u);
  EXPECT_EQ(LstatOf(host.Path(kNetDir))->st_uid, testing::kServiceUID);
  EXPECT_EQ(ReadText(host.Path(kNetUnitPath)), ReadText(testing::Testdata("quorlet-net.service")));
  EXPECT_EQ(LstatOf(host.Path(kNetUnitPath))->st_mode & 07777, 0644u);
}

TEST_F(InstallTest, AnInvalidLedgerIsReplacedByThisCallsPaths) {
  // Writing this file also makes the directories above it. The ledger's version is not accepted,
  // so Install goes on as if there were none.
  WriteText(host.Path(kLedgerPath), "{\"version\": 7}", 0600);
  auto installed = host.NewPlatform()->Install(ctx, kConfig);
  ASSERT_TRUE(installed) << installed.error().Text();
  // The state and exec directories were there already.
  const std::vector<std::string> want = {
      "/etc/quorlet", "/etc/systemd/system/quorlet-exec.service",
      "/etc/systemd/system/quorlet-net.service", "/run/quorlet", "/usr/local/lib/quorlet",
      "/var/lib/quorlet/exec/created.json", "/var/lib/quorlet/net"};
  // Seven of the nine clean paths: /var/lib/quorlet and its exec directory existed before the
  // call. The ledger file did too, but Install lists its path in any case.
  EXPECT_EQ(installed->created_paths, want);
  auto ledger = host.NewPlatform()->ReadLedger(ctx);
  ASSERT_TRUE(ledger) << ledger.error().Text();
  EXPECT_EQ(ledger->created, want);
  EXPECT_TRUE(ledger->user_created);
}

TEST_F(InstallTest, AnInvalidExecutableTouchesNothing) {
  const std::vector<std::string> before = testing::Tree(host.root.Path());
  // The blank makes the path invalid. That is found before the user is looked up, hence no
  // commands and an unchanged tree.
  auto installed = host.NewPlatform()->Install(ctx, {.exec_path = "/usr/bin/q tool"});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(base::Is(installed.error(), kErrInvalidExecutablePath));
  EXPECT_TRUE(host.runner->Calls().empty());
  EXPECT_EQ(testing::Tree(host.root.Path()), before);
}

// The account comes first, so when it fails there is nothing to take back, and no removal command
// may run.
TEST_F(InstallTest, AFailingAccountStepUndoesNothing) {
  FakeHost fresh;
  fresh.PlaceExecutable(kConfig.exec_path);
  fresh.runner->On("id", {.exit_code = 1});
  fresh.runner->On("groupadd", {.exit_code = 9});
  fresh.runner->On("useradd", {.exit_code = 1});
  // The second answer for id is for the look that follows the failed useradd: the step fails only
  // if the user is still missing then.
  fresh.runner->On("id", {.exit_code = 1});
  auto installed = fresh.NewPlatform()->Install(ctx, kConfig);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().Text().starts_with("ensure service user: create service user "))
      << installed.error().Text();
  // id, groupadd, useradd and id again account for all four, which leaves no room for userdel or
  // groupdel. A failing groupadd alone did not end the step.
  EXPECT_EQ(fresh.runner->Calls().size(), 4u);
  EXPECT_TRUE(Present(fresh).empty());
}

TEST_F(InstallTest, AFailureRollsBackExactlyWhatThisCallMade) {
  struct Case {
    std::string name;
    std::function<void(FakeHost&, testing::FailingFS&)> arrange;
    std::string want;  // the error's beginning
    std::vector<std::string> removed;  // in order, all before the account
  };
  // All that a call makes, last first: the unit files, then the
  // directories in reverse table order, children before parents.
  const std::vector<std::string> everything = {
      "/etc/systemd/system/quorlet-net.service",
      "/etc/systemd/system/quorlet-exec.service",
      "/run/quorlet",
      "/usr/local/lib/quorlet",
      "/var/lib/quorlet/exec",
      "/var/lib/quorlet/net",
      "/var/lib/quorlet",
      "/etc/quorlet",
  };
  const Case cases[] = {
      {"directories, row 4",
       [](FakeHost&, testing::FailingFS& fs) {
         // The first three directories exist by the fourth call, so exactly those three are
         // removed, in reverse.
         fs.FailNth(testing::FsOp::kMkdirAll, 4, base::Error("injected"));
       },
       "ensure directories: mkdir /var/lib/quorlet/exec: injected",
       {"/var/lib/quorlet/net", "/var/lib/quorlet", "/etc/quorlet"}},
      {"net unit",
       [](FakeHost&, testing::FailingFS& fs) {
         // Unit files are put in place by replacement, the exec unit first. The second replacement
         // is thus the net unit, which was not made, and the expected list starts one entry later.
         fs.FailNthReplace(2, base::ReplaceStep::kWrite, base::Error("injected"));
       },
       "install units: write unit /etc/systemd/system/quorlet-net.service: injected",
       {everything.begin() + 1, everything.end()}},
      {"reload",
       [](FakeHost& h, testing::FailingFS&) { h.runner->On("systemctl", {.exit_code = 1}); },
       "daemon reload: systemctl daemon-reload: command systemctl [daemon-reload] failed: exit "
       "status 1",
       everything},
      {"ledger",
       [](FakeHost&, testing::FailingFS& fs) {
         // The third replacement, after the two units, is the ledger. Failing at the rename leaves
         // everything else made and reloaded, so all of it has to go.
         fs.FailNthReplace(3, base::ReplaceStep::kRename, base::Error("injected"));
       },
       "write ledger: rename temp ledger to /var/lib/quorlet/exec/created.json: injected",
       everything},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost fresh;
    fresh.PlaceExecutable(kConfig.exec_path);
    fresh.runner->On("id", {.exit_code = 1});
    // Wraps the host's own file system and is shared with the platform, so the test can read the
    // recorded operations after Install has returned.
    auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
    std::vector<std::string> removed_before_account;
    // Takes a copy of the removals at the moment userdel runs. That it equals the full list shows
    // that the paths went before the account.
    fresh.runner->On("userdel", {.on_call = [&] {
                       removed_before_account = failing->Paths(testing::FsOp::kRemove);
                     }});
    c.arrange(fresh, *failing);
    auto installed = fresh.NewPlatform(failing)->Install(ctx, kConfig);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().Text().starts_with(c.want)) << installed.error().Text();
    EXPECT_EQ(Present(fresh), std::vector<std::string>{});
    EXPECT_EQ(removed_before_account, c.removed);
    // The same list again after the call: nothing was removed once the account was gone.
    EXPECT_EQ(failing->Paths(testing::FsOp::kRemove), c.removed);
    const auto calls = fresh.runner->Calls();
    ASSERT_GE(calls.size(), 2u);
    // The user goes before the group, and no command follows them.
    EXPECT_EQ(calls[calls.size() - 2], testing::kUserdelCall);
    EXPECT_EQ(calls.back(), testing::kGroupdelCall);
  }
}

TEST_F(InstallTest, RollbackLeavesWhatWasThereBefore) {
  // A regular file where the exec directory goes: its parent was there.
  WriteText(host.Path(kExecDir), "in the way");
  // Both writes also make their parent directories, so /etc/quorlet and /var/lib/quorlet exist
  // before the call and have to survive the rollback.
  WriteText(host.Path("/etc/quorlet/config.json"), "{}");
  FakeHost& h = host;
  auto installed = h.NewPlatform()->Install(ctx, kConfig);
  ASSERT_FALSE(installed);
  // The directories are made in table order, net before exec, so the call had made one when it met
  // the file.
  EXPECT_EQ(installed.error().Text(),
            "ensure directories: path /var/lib/quorlet/exec exists but is not a directory");
  // Only the net directory was made by this call, and it went again.
  EXPECT_EQ(Present(h), (std::vector<std::string>{"/etc/quorlet", "/var/lib/quorlet",
                                                  "/var/lib/quorlet/exec"}));
  // The obstacle itself keeps its content: a path that was refused is not one that was created.
  EXPECT_EQ(ReadText(h.Path(kExecDir)), "in the way");
  // The user was created by this call and is removed again.
  const auto calls = h.runner->Calls();
  EXPECT_EQ(calls.back(), testing::kGroupdelCall);
}

TEST_F(InstallTest, ACancelledInstallStillRemovesTheAccountItMade) {
  auto [cancellable, cancel] = base::WithCancel(ctx);
  // The reload blocks and cancels the context as it starts. By then the account, the directories
  // and the units all exist, so the rollback has the most to undo.
  host.runner->On("systemctl", {.block = true, .on_call = cancel});
  auto installed = host.NewPlatform()->Install(cancellable, kConfig);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().Text().starts_with("daemon reload: systemctl daemon-reload: "))
      << installed.error().Text();
  EXPECT_TRUE(Present(host).empty());
  const auto calls = host.runner->Calls();
  ASSERT_GE(calls.size(), 2u);
  // These commands run although the caller's context has ended, because the rollback uses one that
  // does not take over the cancellation. With the caller's own they would be cancelled as well.
  EXPECT_EQ(calls[calls.size() - 2], testing::kUserdelCall);
  EXPECT_EQ(calls.back(), testing::kGroupdelCall);
}

TEST(NewTest, FillsTheFileSystemFromTheRootUnlessOneIsGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "owning the ledger by root needs root";
  base::testing::TempDir first, second;
  auto runner = std::make_shared<testing::FakeRunner>();
  auto users = std::make_shared<testing::FakeUserLookup>();
  const Ledger ledger{.version = 1};
  // The ledger's path is absolute, so appending it to a root gives the place where that root's
  // ledger lies.
  const std::string rel = std::string(kLedgerPath);

  // The last root given counts.
  auto rooted = New({WithRunner(runner), WithUserLookup(users), WithRootDir(first.Path()),
                     WithRootDir(second.Path())});
  // Writing a ledger is the probe: the directory in which the file turns up shows which root the
  // platform uses.
  ASSERT_TRUE(rooted->WriteLedger(base::Context(), ledger));
  EXPECT_TRUE(LstatOf(second.Path() + rel));
  EXPECT_FALSE(LstatOf(first.Path() + rel));

  // A given file system is used whatever the root says.
  base::testing::TempDir third;
  auto given = New({WithRunner(runner), WithUserLookup(users), WithRootDir(third.Path()),
                    WithFS(testing::RootedFS(first))});
  // The file lands in the first directory, which the given file system is rooted in, and the third
  // stays without one.
  ASSERT_TRUE(given->WriteLedger(base::Context(), ledger));
  EXPECT_TRUE(LstatOf(first.Path() + rel));
  EXPECT_FALSE(LstatOf(third.Path() + rel));
  // Neither building a platform nor writing a ledger runs a command.
  EXPECT_TRUE(runner->Calls().empty());
}

}  // namespace
}  // namespace quorlet::node::platform
