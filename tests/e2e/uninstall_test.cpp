// Uninstall and deregistration of an enrolled host that has served a
// session: `uninstall --yes` leaves the audit backup, takes down what the
// ledger lists (the recorded systemctl and account commands included) and
// finds nothing left on a second run; `auth logout` stops the services and
// deletes the state file and the key.
#include <filesystem>

#include "base/context.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/runner.h"
#include "tests/e2e/fresh_host.h"

namespace quorlet::e2e {
namespace {

namespace fs = std::filesystem;
namespace platform = node::platform;

class ServedHostTest : public FreshHostTest {
 protected:
  void SetUp() override {
    FreshHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(Enrol());
    ASSERT_NO_FATAL_FAILURE(StartEnrolled());
    auto session = EnrolledSession();
    ASSERT_TRUE(session->Open()) << node_->Stderr();
    ASSERT_TRUE(session->Close("closed", "bye"));
  }

  // As systemd does on "systemctl stop", the network daemon first. The
  // recorded stop does not wait for the daemons as systemd's does, so the
  // scenarios stop them before the command that stops the services.
  void StopDaemons() {
    ASSERT_TRUE(node_->StopNet()) << node_->Stderr();
    ASSERT_TRUE(node_->StopExec()) << node_->Stderr();
  }
};

TEST_F(ServedHostTest, UninstallLeavesTheAuditBackupAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(StopDaemons());
  const CommandRun first = Cli({"uninstall", "--yes"});
  ASSERT_EQ(first.code, 0) << first.output;
  const std::string mark = "audit backup: ";
  const size_t at = first.output.rfind(mark);
  ASSERT_NE(at, std::string::npos) << first.output;
  const std::string backup =
      first.output.substr(at + mark.size(), first.output.find('\n', at) - at - mark.size());
  EXPECT_TRUE(backup.starts_with("/var/lib/quorlet-audit-backup-")) << backup;

  const platform::RunResult listing =
      platform::ExecRunner().Run(base::Context(), "tar", {"--zstd", "-tvf", Path(backup)});
  ASSERT_TRUE(listing.status.has_value()) << listing.output;
  EXPECT_NE(listing.output.find("audit/checkpoint.json"), std::string::npos) << listing.output;

  const std::string recorded = Recorded();
  for (std::string_view command : {"systemctl stop", "systemctl disable", "userdel quorlet"}) {
    EXPECT_NE(recorded.find(command), std::string::npos) << command << " in\n" << recorded;
  }
  for (std::string_view gone : {platform::kExecUnitPath, platform::kNetUnitPath,
                                std::string_view("/var/lib/quorlet"), std::string_view("/etc/quorlet"),
                                platform::kInstalledExecutable}) {
    EXPECT_FALSE(fs::exists(Path(gone))) << gone;
  }

  // The installed executable went too: the operator runs another copy.
  executable_ = QUORLET_INSTALLED_EXECUTABLE;
  const CommandRun second = Cli({"uninstall", "--yes"});
  EXPECT_EQ(second.code, 0) << second.output;
  EXPECT_NE(second.output.find("Removed 0 items"), std::string::npos) << second.output;
}

TEST_F(ServedHostTest, LogoutStopsTheServicesAndDeletesStateAndKey) {
  ASSERT_NO_FATAL_FAILURE(StopDaemons());
  const CommandRun logout = Cli({"auth", "logout"});
  ASSERT_EQ(logout.code, 0) << logout.output;
  EXPECT_NE(logout.output.find("deregistered. Keys and state deleted; services stopped.\n"),
            std::string::npos)
      << logout.output;
  EXPECT_NE(Recorded().find("systemctl stop quorlet-net.service quorlet-exec.service\n"),
            std::string::npos)
      << Recorded();
  EXPECT_FALSE(fs::exists(Path(platform::kNetStatePath)));
  EXPECT_FALSE(fs::exists(Path(platform::kNodeKeyPath)));
  const CommandRun status = Cli({"auth", "status"});
  EXPECT_EQ(status.code, 1) << status.output;
}

}  // namespace
}  // namespace quorlet::e2e
