/*
 * Runs the platform's unit and service operations on a fake host and checks the files, error texts
 * and recorded commands. The UnitFilesTest cases write real files under a temporary root and are
 * skipped unless run as root, because the units are given to uid 0. Failures come from a FailingFS
 * that breaks one chosen step, from edited lookup tables or from scripted runner replies. Cases
 * that need an untouched disk build their own FakeHost.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/platform.h"
#include "node/platform/runner.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "node/platform/units.h"

namespace quorlet::node::platform {
namespace {

using testing::Entries;
using testing::FakeHost;
using testing::LstatOf;
using testing::ReadText;
using testing::RunnerCall;
using testing::WriteText;

constexpr std::string_view kExec = "/usr/local/bin/quorlet";

class UnitFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, though the fixture's members are already
    // built by then.
    if (::geteuid() != 0) GTEST_SKIP() << "owning the units by root needs root";
  }

  // Uses lstat, so a link to a file with the right content still fails the regular-file check. The
  // ASSERT leaves this helper alone; the calling test goes on.
  void ExpectUnit(std::string_view unit_path, const std::string& content) {
    const std::string path = host.Path(unit_path);
    EXPECT_EQ(ReadText(path), content) << unit_path;
    auto st = LstatOf(path);
    ASSERT_TRUE(st) << unit_path;
    EXPECT_TRUE(S_ISREG(st->st_mode));
    EXPECT_EQ(st->st_mode & 07777, 0644u);
    EXPECT_EQ(st->st_uid, 0u);
    EXPECT_EQ(st->st_gid, 0u);
  }

  FakeHost host;
  // Built from host, so it must be declared after it.
  std::unique_ptr<Platform> platform = host.NewPlatform();
  base::Context ctx;
  // Comes from the same generator InstallUnits uses, so these tests check what reaches the disk,
  // not the wording of the units.
  const std::string exec_content = GenerateExecUnitContent(kExec).value();
  const std::string net_content = GenerateNetUnitContent(kExec).value();
};

TEST_F(UnitFilesTest, ReportsOnlyTheUnitsItCreated) {
  struct Case {
    std::string name;
    bool exec_exists;
    bool net_exists;
    std::vector<std::string> want;
  };
  // When both units are new, the exec unit is expected first, because paths are added in the order
  // of writing.
  const Case cases[] = {
      {"none", false, false,
       {std::string(kExecUnitPath), std::string(kNetUnitPath)}},
      {"only net", false, true, {std::string(kExecUnitPath)}},
      {"only exec", true, false, {std::string(kNetUnitPath)}},
      {"both", true, true, {}},
  };
  // This mask would cut 0644 to 0600, so the mode check below holds only if the installer sets the
  // mode explicitly.
  testing::ScopedUmask mask(077);
  for (const Case& c : cases) {
    FakeHost fresh;
    // The old modes, 0600 here and 0755 below, differ from 0644 to show that an overwritten unit
    // does not keep its former mode.
    if (c.exec_exists) WriteText(fresh.Path(kExecUnitPath), "old exec", 0600);
    if (c.net_exists) WriteText(fresh.Path(kNetUnitPath), "old net", 0755);
    auto created = fresh.NewPlatform()->InstallUnits(ctx, kExec);
    ASSERT_TRUE(created.status) << c.name << ": " << created.status.error().Text();
    EXPECT_EQ(created.paths, c.want) << c.name;
    for (auto [unit, content] : {std::pair{kExecUnitPath, exec_content},
                                 std::pair{kNetUnitPath, net_content}}) {
      const std::string path = fresh.Path(unit);
      EXPECT_EQ(ReadText(path), content) << c.name << " " << unit;
      EXPECT_EQ(LstatOf(path)->st_mode & 07777, 0644u) << c.name << " " << unit;
      EXPECT_EQ(LstatOf(path)->st_uid, 0u);
    }
    // No temporary file stays beside the units.
    EXPECT_EQ(Entries(fresh.Path(kUnitDir)),
              (std::vector<std::string>{"quorlet-exec.service", "quorlet-net.service"}))
        << c.name;
    // Installing runs no command; reloading systemd is a separate operation.
    EXPECT_TRUE(fresh.runner->Calls().empty());
  }
}

TEST_F(UnitFilesTest, ALinkAtTheNetUnitStopsAfterTheExecUnit) {
  base::testing::TempDir elsewhere;
  WriteText(elsewhere.Join("target"), "not a unit");
  // The link needs its directory in place, which on a fresh host does not exist yet.
  testing::MakeDir(host.Path(kUnitDir));
  ASSERT_EQ(::symlink(elsewhere.Join("target").c_str(), host.Path(kNetUnitPath).c_str()), 0);
  auto created = platform->InstallUnits(ctx, kExec);
  ASSERT_FALSE(created.status);
  EXPECT_EQ(created.status.error().Text(),
            "platform: symlink detected in managed path: /etc/systemd/system/quorlet-net.service");
  EXPECT_TRUE(base::Is(created.status.error(), kErrSymlinkDetected));
  // The exec unit was written before the link was met, so it is reported despite the failure.
  EXPECT_EQ(created.paths, std::vector<std::string>{std::string(kExecUnitPath)});
  ExpectUnit(kExecUnitPath, exec_content);
  EXPECT_EQ(ReadText(elsewhere.Join("target")), "not a unit");
  // The link must survive as a link: a rename over it would have put a regular file there.
  EXPECT_TRUE(LstatOf(host.Path(kNetUnitPath)) && S_ISLNK(LstatOf(host.Path(kNetUnitPath))->st_mode));
}

TEST_F(UnitFilesTest, AnInvalidPathWritesNothing) {
  auto created = platform->InstallUnits(ctx, "relative/quorlet");
  ASSERT_FALSE(created.status);
  EXPECT_TRUE(base::Is(created.status.error(), kErrInvalidExecutablePath));
  EXPECT_TRUE(created.paths.empty());
  // The path is rejected while the unit text is generated, before any directory is made, so not
  // even /etc appears under the root.
  EXPECT_FALSE(LstatOf(host.Path("/etc")));
}

TEST_F(UnitFilesTest, AFailingWriteOverAnExistingUnitKeepsTheOldOne) {
  WriteText(host.Path(kExecUnitPath), "old exec unit", 0644);
  WriteText(host.Path(kNetUnitPath), "old net unit", 0644);
  struct Case {
    base::ReplaceStep step;
    std::string want;
  };
  // Each step listed comes before the new file is in place, so the old unit must survive. kSyncDir
  // is left out because it follows the rename.
  const Case cases[] = {
      {base::ReplaceStep::kCreate, "write unit /etc/systemd/system/quorlet-net.service: injected"},
      {base::ReplaceStep::kWrite, "write unit /etc/systemd/system/quorlet-net.service: injected"},
      {base::ReplaceStep::kChown, "chown unit /etc/systemd/system/quorlet-net.service: injected"},
      {base::ReplaceStep::kChmod, "chmod unit /etc/systemd/system/quorlet-net.service: injected"},
      {base::ReplaceStep::kRename, "write unit /etc/systemd/system/quorlet-net.service: injected"},
  };
  for (const Case& c : cases) {
    auto failing = std::make_shared<testing::FailingFS>(host.fs);
    // The second replacement is the net unit's. A new FailingFS for each case starts the count
    // again.
    failing->FailNthReplace(2, c.step, base::Error("injected"));
    auto created = host.NewPlatform(failing)->InstallUnits(ctx, kExec);
    ASSERT_FALSE(created.status);
    EXPECT_EQ(created.status.error().Text(), c.want);
    // The exec unit was rewritten, but it existed before, so it does not count as created.
    EXPECT_TRUE(created.paths.empty());
    EXPECT_EQ(ReadText(host.Path(kNetUnitPath)), "old net unit");
    // Two names and no more: the failed replacement left no temporary file behind.
    EXPECT_EQ(Entries(host.Path(kUnitDir)),
              (std::vector<std::string>{"quorlet-exec.service", "quorlet-net.service"}));
  }
  ExpectUnit(kExecUnitPath, exec_content);
}

TEST_F(UnitFilesTest, ANewUnitCountsAsCreatedOnceItIsInPlace) {
  auto failing = std::make_shared<testing::FailingFS>(host.fs);
  // The exec unit lands, then its directory cannot be flushed.
  failing->FailNthReplace(1, base::ReplaceStep::kSyncDir, base::Error("injected"));
  auto created = host.NewPlatform(failing)->InstallUnits(ctx, kExec);
  ASSERT_FALSE(created.status);
  EXPECT_EQ(created.status.error().Text(),
            "write unit /etc/systemd/system/quorlet-exec.service: injected");
  // Flushing the directory follows the rename, so the unit is reported along with the error, and
  // the net unit is not attempted.
  EXPECT_EQ(created.paths, std::vector<std::string>{std::string(kExecUnitPath)});

  // A new unit that never landed is not reported.
  FakeHost fresh;
  auto before_rename = std::make_shared<testing::FailingFS>(fresh.fs);
  before_rename->FailNthReplace(1, base::ReplaceStep::kRename, base::Error("injected"));
  auto none = fresh.NewPlatform(before_rename)->InstallUnits(ctx, kExec);
  ASSERT_FALSE(none.status);
  EXPECT_TRUE(none.paths.empty());
  // The unit directory was created before the replacement failed, and it must be empty, without a
  // temporary file.
  EXPECT_EQ(Entries(fresh.Path(kUnitDir)), std::vector<std::string>{});
}

TEST_F(UnitFilesTest, StepsBeforeWriting) {
  {
    FakeHost fresh;
    // The group table keeps its root entry, so the user lookup is the step that fails.
    fresh.users->users.erase("root");
    auto created = fresh.NewPlatform()->InstallUnits(ctx, kExec);
    EXPECT_EQ(created.status.error().Text(), "lookup root uid: lookup user root: unknown user root");
  }
  {
    FakeHost fresh;
    auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
    // The host has no units, so WriteUnit has to create the directory and meets the failure there.
    failing->FailNth(testing::FsOp::kMkdirAll, 1, base::Error("injected"));
    auto created = fresh.NewPlatform(failing)->InstallUnits(ctx, kExec);
    EXPECT_EQ(created.status.error().Text(), "mkdir /etc/systemd/system: injected");
  }
  {
    FakeHost fresh;
    auto failing = std::make_shared<testing::FailingFS>(fresh.fs);
    // The symlink check's four Lstat calls, then the unit's own.
    failing->FailNth(testing::FsOp::kLstat, 5, base::Error("injected"));
    // The unit's path has four components, /etc, systemd, system and the file name, which account
    // for the first four calls.
    auto created = fresh.NewPlatform(failing)->InstallUnits(ctx, kExec);
    EXPECT_EQ(created.status.error().Text(),
              "lstat /etc/systemd/system/quorlet-exec.service: injected");
  }
}

TEST_F(UnitFilesTest, RemoveUnitsDeletesBothAndReloads) {
  ASSERT_TRUE(platform->InstallUnits(ctx, kExec).status);
  // The reload is scripted to fail, yet RemoveUnits below must still succeed.
  host.runner->On("systemctl", {.exit_code = 1});
  ASSERT_TRUE(platform->RemoveUnits(ctx));
  EXPECT_EQ(Entries(host.Path(kUnitDir)), std::vector<std::string>{});
  EXPECT_EQ(host.runner->Calls(), (std::vector<RunnerCall>{{"systemctl", {"daemon-reload"}}}));

  // Neither present: only the reload, and its failure passes too.
  host.runner->On("systemctl", {.exit_code = 1});
  ASSERT_TRUE(platform->RemoveUnits(ctx));
  // The log keeps growing: one reload from the first removal and one from this.
  EXPECT_EQ(host.runner->Calls().size(), 2u);
}

TEST_F(UnitFilesTest, RemoveUnitsRefusesALinkAndTouchesNothing) {
  ASSERT_TRUE(platform->InstallUnits(ctx, kExec).status);
  base::testing::TempDir elsewhere;
  WriteText(elsewhere.Join("target"), "keep");
  ::unlink(host.Path(kNetUnitPath).c_str());
  // The link takes the net unit's place because RemoveUnits visits that unit first and so stops
  // before it reaches the exec unit.
  ASSERT_EQ(::symlink(elsewhere.Join("target").c_str(), host.Path(kNetUnitPath).c_str()), 0);
  auto removed = platform->RemoveUnits(ctx);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(),
            "platform: symlink detected in managed path: /etc/systemd/system/quorlet-net.service");
  // Entries lists a link by its own name, so two names mean that neither the link nor the exec
  // unit was removed.
  EXPECT_EQ(Entries(host.Path(kUnitDir)),
            (std::vector<std::string>{"quorlet-exec.service", "quorlet-net.service"}));
  EXPECT_EQ(ReadText(elsewhere.Join("target")), "keep");
  // The refusal returns before the reload, so no command is recorded.
  EXPECT_TRUE(host.runner->Calls().empty());
}

TEST(ServiceControlTest, RunsOneSystemctlCommandEach) {
  using Operation = base::Status (Platform::*)(const base::Context&);
  struct Case {
    Operation op;
    std::vector<std::string> args;
    std::string prefix;
  };
  // Enable and start name the exec unit first; stop and disable name the net unit first.
  const Case cases[] = {
      {&Platform::DaemonReload, {"daemon-reload"}, "systemctl daemon-reload: "},
      {&Platform::EnableUnits, {"enable", "quorlet-exec.service", "quorlet-net.service"},
       "systemctl enable: "},
      {&Platform::StartUnits, {"start", "quorlet-exec.service", "quorlet-net.service"},
       "systemctl start: "},
      {&Platform::StopUnits, {"stop", "quorlet-net.service", "quorlet-exec.service"},
       "systemctl stop: "},
      {&Platform::DisableUnits, {"disable", "quorlet-net.service", "quorlet-exec.service"},
       "systemctl disable: "},
  };
  for (const Case& c : cases) {
    FakeHost host;
    auto platform = host.NewPlatform();
    // Two replies are queued for two calls: the first succeeds and its output is dropped, the
    // second fails with exit status 1.
    host.runner->On("systemctl", {.output = "ignored"});
    host.runner->On("systemctl", {.output = "Failed to connect to bus\n", .exit_code = 1});
    EXPECT_TRUE((platform.get()->*c.op)(base::Context()));
    auto failed = (platform.get()->*c.op)(base::Context());
    ASSERT_FALSE(failed);
    std::string args_text;
    for (const auto& a : c.args) args_text += (args_text.empty() ? "" : " ") + a;
    // For StopUnits the text begins "systemctl stop: command systemctl [stop quorlet-net.service
    // quorlet-exec.service] failed".
    EXPECT_EQ(failed.error().Text(),
              c.prefix + "command systemctl [" + args_text +
                  "] failed: exit status 1 (output: \"Failed to connect to bus\\n\")");
    // The exit status stays readable through the prefix the operation puts around the runner's
    // error.
    EXPECT_EQ(ExitCode(failed.error()), 1);
    // Two operations leave two identical calls, so neither the success nor the failure led to a
    // further command.
    EXPECT_EQ(host.runner->Calls(),
              (std::vector<RunnerCall>{{"systemctl", c.args}, {"systemctl", c.args}}));
  }
}

TEST(ServiceControlTest, ACancelledContextEndsTheCommand) {
  FakeHost host;
  auto platform = host.NewPlatform();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // Cancelling from within the call matters: with ctx ended beforehand, the runner would report
  // the context's error instead of a kill.
  host.runner->On("systemctl", {.block = true, .on_call = cancel});
  auto stopped = platform->StopUnits(ctx);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text(),
            "systemctl stop: command systemctl [stop quorlet-net.service quorlet-exec.service] "
            "failed: signal: killed (output: \"\")");
}

}  // namespace
}  // namespace quorlet::node::platform
