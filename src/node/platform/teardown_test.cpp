/*
 * Runs Uninstall on fake hosts that look installed, and compares the result, the commands, the
 * ledger left behind and the files that stay or go. One table covers full purges, runs without
 * purge, and failures injected at a chosen file system operation. The failure rows matter most for
 * the ledger: it must list what is still there, so that a repeated run can finish. A separate test
 * checks that a symlink refusal can be recognised by its error value.
 */
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/platform/errors.h"
#include "node/platform/ledger.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/platform.h"
#include "node/platform/testing/expected_calls.h"
#include "node/platform/testing/failing_fs.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::platform {
namespace {

using testing::FailingFS;
using testing::FakeHost;
using testing::FsOp;
using testing::kGroupdelCall;
using testing::kReloadCall;
using testing::kUserdelCall;
using testing::LstatOf;
using testing::MakeDir;
using testing::ReadText;
using testing::RunnerCall;
using testing::WriteText;

// Both commands are expected in all rows of the table, even without a ledger, since Uninstall
// issues them before reading it.
const RunnerCall kStop{"systemctl", {"stop", "quorlet-net.service", "quorlet-exec.service"}};
const RunnerCall kDisable{"systemctl", {"disable", "quorlet-net.service", "quorlet-exec.service"}};

// The ledger an installed host has; it carries an item.
std::string InstalledLedger(std::vector<std::string> created, bool user_created) {
  // The item makes an untouched ledger distinguishable from a rewritten one, because a rewrite
  // drops the items.
  return *EncodeLedger(Ledger{.version = 1,
                              .created = std::move(created),
                              .user_created = user_created,
                              .items = {{"db", "main", ""}}});
}

// An installed host: what installation makes, the records, a configuration
// file and the node key, and a ledger listing `created`.
void Installed(FakeHost& h, std::vector<std::string> created, bool user_created) {
  // The exec directory is not named here; it comes into being as the parent of the audit and
  // metrics directories.
  for (std::string_view dir : {kConfigDir, kNetDir, kAuditDir, kMetricsDir, kRuntimeDir,
                               kPreviousExecutableDir}) {
    MakeDir(h.Path(dir), 0755);
  }
  // The files make their directories non-empty, which decides between removed and preserved when
  // purge is off. The net directory stays empty on purpose.
  WriteText(h.Path(kConfigPath), "{}");
  WriteText(h.Path(kNodeKeyPath), "key", 0600);
  WriteText(h.Path(kAuditDir) + "/2026-01-02.jsonl", "{}\n", 0600);
  WriteText(h.Path(kMetricsDir) + "/2026-01-02.cbor", "m", 0600);
  WriteText(h.Path(kExecUnitPath), "[Unit]\n");
  WriteText(h.Path(kNetUnitPath), "[Unit]\n");
  WriteText(h.Path(kLedgerPath), InstalledLedger(std::move(created), user_created), 0600);
}

// The bytes expected after a rewrite: no items, and the paths given in sorted order, as
// RewriteRemainingLedger sorts them.
std::string LedgerBytes(std::vector<std::string> created, bool user_created) {
  return *EncodeLedger(Ledger{.version = 1, .created = std::move(created),
                              .user_created = user_created});
}

struct Case {
  std::string name;
  // Prepares the host's files and replies, and plans failures on the file system that Uninstall
  // will use.
  std::function<void(FakeHost&, FailingFS&)> arrange;
  // Rows that say nothing about it run with purge.
  bool purge = true;
  // Empty: the call succeeds with `result`.
  std::string error;
  UninstallResult result;
  // The exact commands in order; a missing account or reload command shows how far the run got.
  std::vector<RunnerCall> calls;
  // nullopt: no ledger file afterwards.
  std::optional<std::string> ledger;
  std::vector<std::string> present;
  // Examined after the call without following links, so a dangling link would still count as
  // present.
  std::vector<std::string> gone;
};

TEST(TeardownTest, RemovesWhatTheLedgerLists) {
  if (::geteuid() != 0) GTEST_SKIP() << "rewriting the ledger sets its owner to root";
  // Lists everything an installation may create, sorted by name, so that the expected removal
  // order differs clearly from the ledger's.
  const std::vector<std::string> full = {
      "/etc/quorlet",
      "/etc/systemd/system/quorlet-exec.service",
      "/etc/systemd/system/quorlet-net.service",
      "/run/quorlet",
      "/usr/local/lib/quorlet",
      "/var/lib/quorlet",
      "/var/lib/quorlet/exec",
      "/var/lib/quorlet/exec/audit",
      "/var/lib/quorlet/exec/created.json",
      "/var/lib/quorlet/exec/metrics",
      "/var/lib/quorlet/net",
  };
  // The ledger, the exec directory and the state directory, which go last
  // but for the previous executable's directory.
  const std::vector<std::string> last_three = {
      "/var/lib/quorlet", "/var/lib/quorlet/exec", "/var/lib/quorlet/exec/created.json"};
  // Adds one ordinary path in front of the final three. Its purge is the first RemoveAll, which
  // the rows below count on when they choose the operation to fail.
  std::vector<std::string> last_three_and_config = last_three;
  last_three_and_config.insert(last_three_and_config.begin(), "/etc/quorlet");
  const std::vector<Case> cases = {
      {
          .name = "no ledger: only the units are stopped and disabled",
          .arrange = [](FakeHost& h, FailingFS&) { MakeDir(h.Path(kConfigDir)); },
          .calls = {kStop, kDisable},
          .ledger = std::nullopt,
          .present = {"/etc/quorlet"},
      },
      {
          .name = "a link at a listed path's parent: nothing removed",
          .arrange =
              [](FakeHost& h, FailingFS&) {
                // The unit path comes second, after /etc/quorlet, which has no link in it. That
                // /etc/quorlet survives shows that the checks finish before any removal starts.
                Installed(h, {"/etc/quorlet", "/etc/systemd/system/quorlet-net.service",
                              "/var/lib/quorlet/exec/created.json"},
                          true);
                MakeDir(h.root.Join("outside"));
                WriteText(h.root.Join("outside/quorlet-net.service"), "theirs");
                // The unit directory becomes a link to a directory outside that holds a regular
                // file with the unit's name. The file itself is no link, so the refusal has to
                // come from examining its parent, and the error names that parent.
                std::filesystem::remove_all(h.Path(kUnitDir));
                ASSERT_EQ(::symlink(h.root.Join("outside").c_str(), h.Path(kUnitDir).c_str()), 0);
              },
          .error = "platform: symlink detected in managed path: /etc/systemd/system",
          .calls = {kStop, kDisable},
          .ledger = InstalledLedger({"/etc/quorlet", "/etc/systemd/system/quorlet-net.service",
                                     "/var/lib/quorlet/exec/created.json"},
                                    true),
          .present = {"/etc/quorlet/config.json", "/etc/systemd/system/quorlet-net.service"},
      },
      {
          .name = "purge: longest first, then the final four, one reload",
          .arrange = [&](FakeHost& h, FailingFS&) { Installed(h, full, true); },
          .result = {.user_removed = true,
                     .removed_paths = {"/etc/systemd/system/quorlet-exec.service",
                                       "/etc/systemd/system/quorlet-net.service",
                                       "/var/lib/quorlet/exec/metrics",
                                       "/var/lib/quorlet/exec/audit", "/var/lib/quorlet/net",
                                       "/etc/quorlet", "/run/quorlet",
                                       "/var/lib/quorlet/exec/created.json",
                                       "/var/lib/quorlet/exec", "/var/lib/quorlet",
                                       "/usr/local/lib/quorlet"}},
          .calls = {kStop, kDisable, kReloadCall, kUserdelCall, kGroupdelCall},
          .ledger = std::nullopt,
          .gone = full,
      },
      {
          .name = "missing paths count as removed; equal lengths keep the ledger's order",
          .arrange =
              [](FakeHost& h, FailingFS&) {
                // "/run/quorlet" and "/etc/quorlet" are both 12 characters long and stand here in
                // the opposite of alphabetical order. The result must keep the ledger's order,
                // which a sort by name or an unstable one might not.
                Installed(h, {"/run/quorlet", "/etc/quorlet", "/etc/systemd/system/quorlet-net.service"},
                          false);
                // Two of the three listed paths are gone before the run; they are still reported
                // as removed.
                std::filesystem::remove_all(h.Path(kRuntimeDir));
                std::filesystem::remove(h.Path(kNetUnitPath));
              },
          .result = {.removed_paths = {"/etc/systemd/system/quorlet-net.service", "/run/quorlet",
                                       "/etc/quorlet"}},
          // No unit file was there to go, so no reload.
          .calls = {kStop, kDisable},
          // The ledger does not list itself, so it stays as it was.
          .ledger = InstalledLedger(
              {"/run/quorlet", "/etc/quorlet", "/etc/systemd/system/quorlet-net.service"}, false),
          .gone = {"/etc/quorlet"},
      },
      {
          .name = "without purge a directory with files is kept and the ledger lists it",
          .arrange =
              [](FakeHost& h, FailingFS&) {
                // The net directory is empty and goes, while /etc/quorlet holds config.json and
                // stays. That one preserved directory is enough to keep the ledger, so the exec
                // and state directories are reported as preserved without being tried.
                Installed(h, {"/etc/quorlet", "/var/lib/quorlet", "/var/lib/quorlet/exec",
                              "/var/lib/quorlet/exec/created.json", "/var/lib/quorlet/net"},
                          true);
              },
          .purge = false,
          .result = {.user_removed = true,
                     .removed_paths = {"/var/lib/quorlet/net"},
                     .preserved_paths = {"/etc/quorlet", "/var/lib/quorlet",
                                         "/var/lib/quorlet/exec"}},
          .calls = {kStop, kDisable, kUserdelCall, kGroupdelCall},
          // The items and "user_created" are gone.
          .ledger = "{\n"
                    "  \"version\": 1,\n"
                    "  \"created\": [\n"
                    "    \"/etc/quorlet\",\n"
                    "    \"/var/lib/quorlet\",\n"
                    "    \"/var/lib/quorlet/exec\",\n"
                    "    \"/var/lib/quorlet/exec/created.json\"\n"
                    "  ]\n"
                    "}\n",
          .present = {"/etc/quorlet/config.json"},
          .gone = {"/var/lib/quorlet/net"},
      },
      {
          .name = "a failed account removal keeps user_created and the previous executable",
          .arrange =
              [](FakeHost& h, FailingFS&) {
                // The previous executable's directory is listed, but belongs to the final paths,
                // so the failure of the account step leaves it in place.
                Installed(h, {"/etc/quorlet", "/usr/local/lib/quorlet", "/var/lib/quorlet",
                              "/var/lib/quorlet/exec", "/var/lib/quorlet/exec/created.json"},
                          true);
                WriteText(h.Path(kPreviousExecutable), "old", 0755);
                // Status 8 is not a missing account, so it is an error. groupdel still runs after
                // it, and the new ledger keeps user_created so that a later run can retry.
                h.runner->On("userdel", {.output = "userdel: user quorlet is logged in\n",
                                         .exit_code = 8});
              },
          .error = "remove service user: remove service user/group: userdel quorlet: command "
                   "userdel [quorlet] failed: exit status 8 (output: \"userdel: user quorlet is "
                   "logged in\\n\")",
          .calls = {kStop, kDisable, kUserdelCall, kGroupdelCall},
          .ledger = LedgerBytes({"/usr/local/lib/quorlet", "/var/lib/quorlet",
                                 "/var/lib/quorlet/exec", "/var/lib/quorlet/exec/created.json"},
                                true),
          .present = {"/usr/local/lib/quorlet/quorlet.prev"},
          .gone = {"/etc/quorlet"},
      },
      {
          .name = "a failed purge at the third path leaves it and the rest listed",
          .arrange =
              [](FakeHost& h, FailingFS& fs) {
                // Longest first gives metrics (29 characters), audit (27) and net (20), so the net
                // directory is the third to be purged.
                Installed(h, {"/etc/quorlet", "/usr/local/lib/quorlet", "/var/lib/quorlet",
                              "/var/lib/quorlet/exec", "/var/lib/quorlet/exec/audit",
                              "/var/lib/quorlet/exec/created.json",
                              "/var/lib/quorlet/exec/metrics", "/var/lib/quorlet/net"},
                          true);
                // The run stops before the account commands, hence user_created stays true and
                // only the first two directories are missing from the new ledger.
                fs.FailNth(FsOp::kRemoveAll, 3, base::Error("device busy"));
              },
          .error = "purge /var/lib/quorlet/net: device busy",
          .calls = {kStop, kDisable},
          .ledger = LedgerBytes({"/etc/quorlet", "/usr/local/lib/quorlet", "/var/lib/quorlet",
                                 "/var/lib/quorlet/exec", "/var/lib/quorlet/exec/created.json",
                                 "/var/lib/quorlet/net"},
                                true),
          .present = {"/usr/local/lib/quorlet", "/var/lib/quorlet/net", "/etc/quorlet"},
          .gone = {"/var/lib/quorlet/exec/metrics", "/var/lib/quorlet/exec/audit"},
      },
      {
          .name = "a ledger file that will not go stays listed with both directories",
          .arrange =
              [&](FakeHost& h, FailingFS& fs) {
                Installed(h, last_three_and_config, true);
                // With purge, /etc/quorlet goes through RemoveAll, so the first Remove is the one
                // for the ledger file. The account is gone by then, and the new ledger says so.
                fs.FailNth(FsOp::kRemove, 1, base::Error("injected"));
              },
          .error = "remove ledger: injected",
          .calls = {kStop, kDisable, kUserdelCall, kGroupdelCall},
          .ledger = LedgerBytes(last_three, false),
          .present = {"/var/lib/quorlet/exec/audit/2026-01-02.jsonl"},
          .gone = {"/etc/quorlet"},
      },
      {
          .name = "an exec directory that cannot be purged stays listed with the state directory",
          .arrange =
              [&](FakeHost& h, FailingFS& fs) {
                Installed(h, last_three_and_config, true);
                // The first RemoveAll takes /etc/quorlet, the second is for the exec directory.
                // The ledger file was removed just before, so the expected ledger is a newly
                // written one.
                fs.FailNth(FsOp::kRemoveAll, 2, base::Error("device busy"));
              },
          .error = "purge /var/lib/quorlet/exec: device busy",
          .calls = {kStop, kDisable, kUserdelCall, kGroupdelCall},
          .ledger = LedgerBytes(last_three, false),
          .present = {"/var/lib/quorlet/exec/audit/2026-01-02.jsonl"},
          .gone = {"/etc/quorlet"},
      },
      {
          .name = "a state directory that cannot be examined stays listed",
          .arrange =
              [&](FakeHost& h, FailingFS& fs) {
                // Without a created user there are no account commands between the units and the
                // final paths.
                Installed(h, last_three_and_config, false);
                // The examination right after the exec directory's purge.
                fs.BeforeNth(FsOp::kRemoveAll, 2, [&fs] {
                  // The number of Lstat calls up to here depends on all the path checks, so it is
                  // read when the exec directory's purge begins. One more is the examination of
                  // the state directory.
                  fs.FailNth(FsOp::kLstat, fs.Count(FsOp::kLstat) + 1, base::Error("injected"));
                });
              },
          .error = "lstat /var/lib/quorlet: injected",
          .calls = {kStop, kDisable},
          // The rewrite brings the exec directory back, so it is listed too.
          .ledger = LedgerBytes(last_three, false),
          .present = {"/var/lib/quorlet/node.key"},
          .gone = {"/etc/quorlet", "/var/lib/quorlet/exec/audit"},
      },
      {
          .name = "without purge, a state directory that will not go stays listed with the "
                  "preserved exec directory",
          .arrange =
              [&](FakeHost& h, FailingFS& fs) {
                // No ordinary paths are listed, so the removals are exactly ledger, exec directory
                // and state directory, in that order. The exec directory still holds the audit and
                // metrics directories and is therefore preserved, and must be listed once, not
                // twice.
                Installed(h, last_three, false);
                // After the ledger's removal and the exec directory's, which
                // keeps it as not empty.
                fs.FailNth(FsOp::kRemove, 3, base::Error("injected"));
              },
          .purge = false,
          .error = "remove directory /var/lib/quorlet: injected",
          .calls = {kStop, kDisable},
          .ledger = LedgerBytes(last_three, false),
          .present = {"/var/lib/quorlet/exec/audit/2026-01-02.jsonl", "/var/lib/quorlet/node.key"},
      },
      {
          .name = "a ledger written after the exec directory went lists it again",
          .arrange =
              [](FakeHost& h, FailingFS&) {
                // The ledger file goes first, which leaves the exec directory empty once the two
                // directories below are deleted, so it is removed as well. The state directory
                // stays, and recording it writes a new ledger into a recreated exec directory.
                // That directory must then appear neither as removed nor as preserved, though the
                // ledger lists it.
                Installed(h, {"/var/lib/quorlet", "/var/lib/quorlet/exec",
                              "/var/lib/quorlet/exec/created.json"},
                          false);
                std::filesystem::remove_all(h.Path(kAuditDir));
                std::filesystem::remove_all(h.Path(kMetricsDir));
              },
          .purge = false,
          // The node key keeps the state directory; the exec directory is
          // back with the new ledger in it.
          .result = {.removed_paths = {"/var/lib/quorlet/exec/created.json"},
                     .preserved_paths = {"/var/lib/quorlet"}},
          .calls = {kStop, kDisable},
          .ledger = LedgerBytes({"/var/lib/quorlet", "/var/lib/quorlet/exec",
                                 "/var/lib/quorlet/exec/created.json"},
                                false),
          .present = {"/var/lib/quorlet/node.key"},
      },
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // Wraps the host's file system and is handed to the platform, so the planned failures hit the
    // operations of Uninstall.
    auto fs = std::make_shared<FailingFS>(host.fs);
    c.arrange(host, *fs);
    // A failed ASSERT inside arrange returns from the lambda only, so the test has to stop here by
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    auto result = host.NewPlatform(fs)->Uninstall(base::Context(), {.purge = c.purge});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().Text();
      EXPECT_EQ(result->user_removed, c.result.user_removed);
      EXPECT_EQ(result->removed_paths, c.result.removed_paths);
      EXPECT_EQ(result->preserved_paths, c.result.preserved_paths);
    } else {
      ASSERT_FALSE(result);
      // The complete text is compared, so an additional wrapper around an error would fail here.
      EXPECT_EQ(result.error().Text(), c.error);
    }
    EXPECT_EQ(host.runner->Calls(), c.calls);
    // A missing file reads as nullopt, which is how rows state that no ledger may remain.
    EXPECT_EQ(ReadText(host.Path(kLedgerPath)), c.ledger);
    for (const std::string& path : c.present) EXPECT_TRUE(LstatOf(host.Path(path))) << path;
    for (const std::string& path : c.gone) EXPECT_FALSE(LstatOf(host.Path(path))) << path;
  }
}

// The state directory itself is a link here, and no ledger exists. A missing ledger alone would
// make Uninstall succeed, so the error must come from the attempt to read one below the link.
TEST(TeardownTest, TheSymlinkRefusalIsTheSentinel) {
  FakeHost host;
  MakeDir(host.root.Join("elsewhere"));
  MakeDir(host.Path("/var/lib"));
  ASSERT_EQ(::symlink(host.root.Join("elsewhere").c_str(), host.Path(kStateDir).c_str()), 0);
  auto result = host.NewPlatform()->Uninstall(base::Context(), {.purge = true});
  ASSERT_FALSE(result);
  // Uninstall wraps the error of a failed ledger read, so the sentinel is looked for through the
  // wrapping rather than compared by text.
  EXPECT_TRUE(base::Is(result.error(), kErrSymlinkDetected)) << result.error().Text();
}

}  // namespace
}  // namespace quorlet::node::platform
