/*
 * Runs the uninstall command against temporary host trees and compares the exit code, both
 * streams, the platform commands and what is left on disk. Scenario prepares a fake host, hands
 * RunUninstall a factory over it and reads the result back; the fixture gives its tests one and
 * skips them without root. Install sets the mark from which Calls counts, so it has to run before
 * the uninstall it prepares. The last two tests go through CommandHarness instead, which brings in
 * the dispatcher, the language choice and the environment.
 */
#include "cmd/quorlet/uninstall/uninstall_command.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/format.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "cmd/quorlet/testing/test_writer.h"
#include "i18n/i18n.h"
#include "node/net/state.h"
#include "node/platform/ledger.h"
#include "node/platform/osfs.h"
#include "node/platform/paths/resolve_under.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/runner.h"
#include "node/platform/testing/expected_calls.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "node/uninstall/backup.h"

namespace quorlet::cmd {
namespace {

namespace platform = node::platform;
using platform::testing::FakeHost;
using platform::testing::LstatOf;
using platform::testing::MakeDir;
using platform::testing::ReadText;
using platform::testing::RunnerCall;
using platform::testing::WriteText;

const RunnerCall kStop{"systemctl", {"stop", "quorlet-net.service", "quorlet-exec.service"}};
const RunnerCall kDisable{"systemctl", {"disable", "quorlet-net.service", "quorlet-exec.service"}};
// Compared as a whole sequence: the services are stopped and disabled before the reload, and the
// account is deleted before its group.
const std::vector<RunnerCall> kTeardown = {kStop, kDisable, platform::testing::kReloadCall,
                                           platform::testing::kUserdelCall,
                                           platform::testing::kGroupdelCall};

const std::string kAuditFile = "/var/lib/quorlet/exec/audit/2026-01-02.jsonl";
const std::string kMetricsFile = "/var/lib/quorlet/exec/metrics/2026-01-02.cbor";
// Expected from runs that get past the confirmation, because the states written in these tests
// name no central address to notify.
const std::string kNotice =
    "Could not send the voluntary node-removal notice to central (continuing).\n";
const std::string kAuditQuestion =
    "Delete the audit records? No (default) preserves them as "
    "/var/lib/quorlet-audit-backup-<date>.tar.zst. [y/N]: ";
// Every fixed path the sweep and the report look at.
const std::vector<std::string> kFixed = {
    "/etc/quorlet", "/var/lib/quorlet", "/usr/local/lib/quorlet", "/run/quorlet",
    "/usr/local/bin/quorlet", "/etc/systemd/system/quorlet-exec.service",
    "/etc/systemd/system/quorlet-net.service"};

// Read from the same system call as the command uses, so the expected question matches on whatever
// machine runs the test.
std::string Host() {
  char name[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
  return name;
}

// The question shows the first eight characters of the node ID: "n_abcdefghijklmnopqrstuvwxyz"
// appears as "n_abcdef". Empty arguments give the question of a host whose state could not be
// read.
std::string Confirmation(const std::string& node = "n_abcdef",
                         const std::string& workspace = "w_work") {
  return "Remove quorlet from this server (" + Host() + ", node " + node + ", workspace " +
         workspace + ")? Removed data cannot be recovered. [Y/n]: ";
}

// The second line end is the one PrintLine adds after the catalogue's text. A backup of "-" means
// none was made.
std::string Done(int removed, const std::string& backup) {
  return base::Format("Uninstall complete. Removed %d items, audit backup: %s\n\n", removed,
                      backup);
}

// Today's backup: the command's clock is the system's.
std::string Backup() { return node::uninstall::AuditBackupPath(base::SystemClock()); }

// One test host with the command's streams.
class Scenario {
 public:
  // A host that installation prepared and enrolment filled: the node's
  // files, records, both executables.
  void Install() {
    // A failing id makes the account look absent, so installation creates it and records that in
    // the ledger; the later userdel and groupdel depend on that record.
    host.runner->On("id", {.exit_code = 1});
    host.PlaceExecutable(platform::kInstalledExecutable);
    auto installed = host.NewPlatform()->Install(
        base::Context(), {.exec_path = std::string(platform::kInstalledExecutable)});
    ASSERT_TRUE(installed) << installed.error().Text();
    // Longer than the question displays, so the expected text also covers the shortening.
    node::net::State state{.node_id = "n_abcdefghijklmnopqrstuvwxyz", .workspace = "w_work"};
    WriteText(Path(platform::kNetStatePath), node::net::MarshalState(state));
    WriteText(Path(platform::kNodeKeyPath), "{}", 0600);
    WriteText(Path(platform::kConfigPath), "{\"lang\": \"en\"}");
    MakeDir(Path(platform::kAuditDir), 0700);
    WriteText(Path(kAuditFile), "{\"seq\":0}\n", 0600);
    MakeDir(Path(platform::kMetricsDir), 0700);
    WriteText(Path(kMetricsFile), "points", 0600);
    // The two executables get different contents so that a test can tell which of them survived a
    // run.
    WriteText(Path(platform::kInstalledExecutable), "new", 0755);
    WriteText(Path(platform::kPreviousExecutable), "old", 0755);
    // Marks where the installation's commands end, so that Calls can leave them out.
    installed_calls = host.runner->Calls().size();
  }

  std::string Path(std::string_view host_path) const { return host.Path(host_path); }

  PlatformFactory Factory() {
    // Each call builds a new platform over the same root, so a second run knows only what the
    // first left on disk. The counter lets a test prove that a refused run never asked for a host.
    return [this]() -> base::Result<HostSeams> {
      ++factory_calls;
      return HostSeams{.platform = host.NewPlatform(),
                       .fs = std::make_unique<platform::OSFS>(host.root.Path())};
    };
  }

  int Uninstall(const std::vector<std::string>& args, const std::string& input, int euid = 0) {
    // Both streams are emptied first, so expectations cover one run even when a test makes
    // several.
    out.text.clear();
    err.text.clear();
    InputReader in(testing::TextSource(input));
    return RunUninstall(base::Context(), out, err, euid, "en", args, in, Factory());
  }

  // The platform commands of the last run.
  std::vector<RunnerCall> Calls() const {
    // The slice starts where Install ended and Uninstall does not move that mark, so a second run
    // on the same scenario adds its commands behind those of the first.
    const auto all = host.runner->Calls();
    return {all.begin() + static_cast<ptrdiff_t>(installed_calls), all.end()};
  }

  // Paths come back in the order of kFixed, which lets callers compare whole vectors. A symbolic
  // link counts as present itself, wherever it leads.
  std::vector<std::string> Present() const {
    std::vector<std::string> present;
    for (const std::string& path : kFixed) {
      if (LstatOf(Path(path))) present.push_back(path);
    }
    return present;
  }

  // The files of the archive, by name.
  std::vector<std::string> Archived(const std::string& backup) const {
    // Listing the archive takes a real tar with zstd support, so this uses its own runner and not
    // the host's scripted one.
    platform::ExecRunner runner;
    auto listed = runner.Run(base::Context(), "tar", {"--zstd", "-tf", Path(backup)});
    EXPECT_TRUE(listed.status) << listed.status.error().Text();
    std::vector<std::string> files;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
      // tar lists directories with a trailing slash; dropping them leaves the files alone to
      // compare.
      if (!line.ends_with('/')) files.push_back(line);
    }
    return files;
  }

  FakeHost host;
  // Stays zero when a test skips Install, and Calls then returns every command the host was given.
  size_t installed_calls = 0;
  int factory_calls = 0;
  testing::StringWriter out;
  testing::StringWriter err;
};

// Inheriting Scenario gives each test a new host as its own members; the table tests below build a
// separate Scenario per case instead.
class UninstallCommandTest : public ::testing::Test, public Scenario {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (::geteuid() != 0) GTEST_SKIP() << "installing the test host sets owners";
  }
};

TEST_F(UninstallCommandTest, OptionsAndAnswers) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;  // "<confirm>" and "<backup>" stand for the texts
    std::string err;
    bool removed;  // else the host is as it was
    std::vector<std::string> archived;  // none: no backup
    std::function<void(Scenario&)> arrange = nullptr;  // after the installation
  };
  // Archive names are relative to /var/lib/quorlet. The first list is what keeping the audit
  // records saves, the second adds the metrics that --keep-data saves.
  const std::vector<std::string> audit = {"exec/audit/2026-01-02.jsonl"};
  const std::vector<std::string> all = {"exec/audit/2026-01-02.jsonl",
                                        "exec/metrics/2026-01-02.cbor"};
  // The expected streams also fix the order of the procedure. The notice to central is already on
  // the error stream when the audit question or the backup fails, while a decline or an end of
  // input at the confirmation comes before it. The removed count is 9 under each combination of
  // flags, so making a backup does not change it.
  const std::vector<Case> cases = {
      {"--yes asks nothing and keeps the audit records", {"--yes"}, "", 0,
       Done(9, "<backup>"), kNotice, true, audit},
      {"--purge asks only the confirmation and keeps nothing", {"--purge"}, "y\n", 0,
       "<confirm>" + Done(9, "-"), kNotice, true, {}},
      {"--keep-data keeps the metrics too, unasked", {"--keep-data"}, "y\n", 0,
       "<confirm>" + Done(9, "<backup>"), kNotice, true, all},
      {"--purge --keep-data is --purge", {"--purge", "--keep-data"}, "y\n", 0,
       "<confirm>" + Done(9, "-"), kNotice, true, {}},
      {"empty answers take the defaults", {}, "y\n\n", 0,
       "<confirm>" + kAuditQuestion + Done(9, "<backup>"), kNotice, true, audit},
      {"Y and yes in spaces delete the records", {}, "Y\n yes \n", 0,
       "<confirm>" + kAuditQuestion + Done(9, "-"), kNotice, true, {}},
      {"another word is no", {}, "yep\n", 1,
       "<confirm>Cancelled. Nothing was changed.\n\n", "", false, {}},
      {"another word keeps the records", {}, "y\nyep\n", 0,
       "<confirm>" + kAuditQuestion + Done(9, "<backup>"), kNotice, true, audit},
      {"a last line without a line end", {}, "y\nyes", 0,
       "<confirm>" + kAuditQuestion + Done(9, "-"), kNotice, true, {}},
      {"declined", {}, "n\n", 1, "<confirm>Cancelled. Nothing was changed.\n\n", "", false, {}},
      {"the input ends at the confirmation", {}, "", 1, "<confirm>", "confirm: EOF\n", false, {}},
      {"the input ends at the audit question", {}, "y\n", 1, "<confirm>" + kAuditQuestion,
       kNotice + "confirm audit: EOF\n", false, {}},
      {"a backup that fails stops it before anything goes", {"--yes"}, "", 1, "",
       kNotice +
           "backup records: platform: symlink detected in managed path: "
           "/var/lib/quorlet/exec/audit/link\n",
       false, {},
       [](Scenario& s) {
         // The link sits among the records to be archived and leads to a file outside the managed
         // tree. Install must have run already, since it makes the directory the link goes into.
         WriteText(s.host.root.Join("outside"), "theirs");
         ASSERT_EQ(::symlink(s.host.root.Join("outside").c_str(),
                             s.Path("/var/lib/quorlet/exec/audit/link").c_str()),
                   0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A removal uses up its host, so each case installs a new one.
    Scenario s;
    s.Install();
    if (c.arrange) c.arrange(s);
    // A fatal assertion in Install or arrange only leaves that function; this check ends the test
    // as well.
    if (HasFatalFailure()) return;
    const int code = s.Uninstall(c.args, c.input);
    const std::string backup = Backup();
    std::string want_out = c.out;
    // The marks are filled in here because the host name and the date are known only at run time.
    // Each mark is replaced once, at its first place: the nine characters of "<confirm>" give way
    // to the whole question.
    for (const auto& [mark, text] : {std::pair{"<confirm>", Confirmation()},
                                     std::pair{"<backup>", backup}}) {
      if (auto at = want_out.find(mark); at != std::string::npos) {
        want_out.replace(at, std::string(mark).size(), text);
      }
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(s.out.text, want_out);
    EXPECT_EQ(s.err.text, c.err);
    if (c.removed) {
      // The previous executable is not among the fixed paths, so it needs its own check after the
      // teardown and the sweep.
      EXPECT_EQ(s.Calls(), kTeardown);
      EXPECT_EQ(s.Present(), std::vector<std::string>{});
      EXPECT_FALSE(LstatOf(s.Path(platform::kPreviousExecutable)));
    } else {
      // An empty command list shows that even the services were left running, including in the
      // case where the backup fails after the notice.
      EXPECT_EQ(s.Calls(), std::vector<RunnerCall>{});
      EXPECT_EQ(s.Present(), kFixed);
      EXPECT_TRUE(LstatOf(s.Path(kAuditFile)));
    }
    // Cases without archived files must leave no backup at all, not an empty one.
    if (c.archived.empty()) {
      EXPECT_FALSE(LstatOf(s.Path(backup)));
    } else {
      EXPECT_EQ(s.Archived(backup), c.archived);
    }
  }
}

// The state file belongs to the service account: whatever it leaves in the
// file's place is an unreadable state file, at once, and nothing else.
TEST_F(UninstallCommandTest, APlantedStateFileIsUnreadable) {
  for (platform::testing::Planted kind : platform::testing::kPlantedKinds) {
    SCOPED_TRACE(platform::testing::PlantedName(kind));
    Scenario s;
    s.Install();
    const std::string root_file = s.host.root.Join("root-only");
    // The command runs as root and could read this file if a planted entry led it there. Its node
    // and workspace are distinctive, so a leak would show in the question.
    const std::string secret = node::net::MarshalState(
        {.node_id = "n_secretsecretsecretsecret", .workspace = "w_secret"});
    WriteText(root_file, secret, 0600);
    platform::testing::Plant(s.Path(platform::kNetStatePath), kind, root_file,
                             node::net::kMaxStateFileBytes);

    // The unreadable state leaves both names blank but does not stop the command: the question is
    // still asked, and declining still changes nothing.
    EXPECT_EQ(s.Uninstall({}, "n\n"), 1);
    EXPECT_EQ(s.out.text, Confirmation("", "") + "Cancelled. Nothing was changed.\n\n");
    EXPECT_EQ(s.Calls(), std::vector<RunnerCall>{});
    EXPECT_EQ(s.Present(), kFixed);

    // The second run removes the planted entry along with the state directory, without needing
    // anything from it.
    EXPECT_EQ(s.Uninstall({"--yes"}, ""), 0);
    EXPECT_EQ(s.err.text, kNotice);
    EXPECT_EQ(s.Present(), std::vector<std::string>{});
    // Whatever was planted, the file outside the managed tree must keep its contents after the
    // removal.
    EXPECT_EQ(ReadText(root_file), secret);
  }
}

// The question root answers cannot be rewritten by the state file.
TEST_F(UninstallCommandTest, TheConfirmationShowsTheStateEscaped) {
  Install();
  // ESC [2K erases a terminal line and a carriage return goes back to its start, so raw output
  // could replace the question with the text that follows.
  const node::net::State state{.node_id = "n_\x1b[2Kxyz", .workspace = "w\x1b[2K\rFAKE PROMPT"};
  WriteText(Path(platform::kNetStatePath), node::net::MarshalState(state));
  EXPECT_EQ(Uninstall({}, "n\n"), 1);
  // Shortening comes before escaping. The first eight characters are n, _, ESC, [, 2, K, x and y,
  // so z is dropped, and ESC then grows into the four visible characters \x1b.
  EXPECT_EQ(out.text, Confirmation("n_\\x1b[2Kxy", "w\\x1b[2K\\x0dFAKE PROMPT") +
                          "Cancelled. Nothing was changed.\n\n");
  EXPECT_EQ(ReadText(Path(platform::kNetStatePath)), node::net::MarshalState(state));
}

TEST_F(UninstallCommandTest, ASecondRunFindsNothingToRemove) {
  Install();
  ASSERT_EQ(Uninstall({"--yes"}, ""), 0);
  // The first run took the state file, so both names are blank now. The audit question is still
  // asked, and its default of keeping the records yields no backup because there are none.
  ASSERT_EQ(Uninstall({}, "y\n\n"), 0);
  EXPECT_EQ(out.text, Confirmation("", "") + kAuditQuestion + Done(0, "-"));
  EXPECT_EQ(err.text, kNotice);
}

TEST_F(UninstallCommandTest, APackageOwnedExecutableIsReportedAndLeft) {
  Install();
  // This path lies outside what the command deletes. It is reported as a warning and not as a
  // leftover, which is why the run still exits with 0.
  WriteText(Path("/usr/bin/quorlet"), "packaged", 0755);
  EXPECT_EQ(Uninstall({"--yes"}, ""), 0);
  EXPECT_EQ(err.text, kNotice +
                          "These files belong to the installed package and were left for the "
                          "package manager to remove (apt remove quorlet / dnf remove quorlet): "
                          "/usr/bin/quorlet\n");
  EXPECT_EQ(ReadText(Path("/usr/bin/quorlet")), "packaged");
}

TEST_F(UninstallCommandTest, LinksAreNeverFollowed) {
  // No ledger: leftover unit files, a configuration directory that is a
  // link, and a link inside the state directory, both to trees outside.
  WriteText(host.root.Join("outside/config.json"), "theirs");
  WriteText(host.root.Join("elsewhere/data"), "theirs too");
  MakeDir(Path("/etc"));
  ASSERT_EQ(::symlink(host.root.Join("outside").c_str(), Path(platform::kConfigDir).c_str()), 0);
  MakeDir(Path(platform::kStateDir));
  ASSERT_EQ(::symlink(host.root.Join("elsewhere").c_str(), Path("/var/lib/quorlet/link").c_str()),
            0);
  WriteText(Path(platform::kExecUnitPath), "[Unit]\n");
  WriteText(Path(platform::kNetUnitPath), "[Unit]\n");

  // The configuration directory is itself a link, so its removal fails and the run exits with 1.
  // The link inside the state directory goes as a plain entry of that tree, without its target.
  EXPECT_EQ(Uninstall({"--yes"}, ""), 1);
  // The count stays 0 although the state directory and the unit files are gone.
  EXPECT_EQ(out.text, Done(0, "-"));
  EXPECT_EQ(err.text, kNotice + "Removing /etc/quorlet failed.\nSome files were not removed: "
                                "/etc/quorlet\n\n");
  // Without a ledger there is no record of a created account, so no userdel or groupdel follows
  // the reload.
  EXPECT_EQ(Calls(), (std::vector<RunnerCall>{kStop, kDisable, platform::testing::kReloadCall}));
  EXPECT_EQ(Present(), std::vector<std::string>{"/etc/quorlet"});
  // The entry must still be a link, which rules out its having been replaced by a directory.
  EXPECT_TRUE(LstatOf(Path(platform::kConfigDir)).has_value() &&
              S_ISLNK(LstatOf(Path(platform::kConfigDir))->st_mode));
  EXPECT_EQ(ReadText(host.root.Join("outside/config.json")), "theirs");
  EXPECT_EQ(ReadText(host.root.Join("elsewhere/data")), "theirs too");
}

// The ledger, and the executables that can act on it: the installed one
// and the one self-update kept.
TEST_F(UninstallCommandTest, AFailedTeardownKeepsWhatALaterRunNeeds) {
  Install();
  // Only the deletion of the account fails. The run is expected to carry on and remove the rest,
  // such as the configuration and the unit files, while holding back what a retry needs.
  host.runner->On("userdel", {.output = "userdel: user quorlet is currently used\n",
                              .exit_code = 8});
  EXPECT_EQ(Uninstall({"--purge"}, "y\n"), 1);
  EXPECT_EQ(err.text, kNotice +
                          "Platform teardown (service/user removal) failed; continuing.\n"
                          "Some files were not removed: /var/lib/quorlet, /usr/local/lib/quorlet, "
                          "/usr/local/bin/quorlet, /usr/local/lib/quorlet/quorlet.prev\n\n");
  // The completion line still appears, with a count of 0, although the exit code is 1.
  EXPECT_EQ(out.text, Confirmation() + Done(0, "-"));
  EXPECT_EQ(Present(), (std::vector<std::string>{"/var/lib/quorlet", "/usr/local/lib/quorlet",
                                                 "/usr/local/bin/quorlet"}));
  EXPECT_EQ(ReadText(Path(platform::kInstalledExecutable)), "new");
  EXPECT_EQ(ReadText(Path(platform::kPreviousExecutable)), "old");
  // Reading through a new platform shows that the ledger on disk, not something held in memory,
  // still records the account.
  auto ledger = host.NewPlatform()->ReadLedger(base::Context());
  ASSERT_TRUE(ledger) << ledger.error().Text();
  EXPECT_TRUE(ledger->user_created);

  // The next run deletes the account and finishes.
  EXPECT_EQ(Uninstall({"--purge"}, "y\n"), 0);
  EXPECT_EQ(err.text, kNotice);
  const auto calls = Calls();
  // The list holds the commands of both runs, so the check works from its end: userdel second to
  // last, groupdel last. The size is asserted first because subtracting 2 from a smaller unsigned
  // size would wrap around.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], platform::testing::kUserdelCall);
  EXPECT_EQ(Present(), std::vector<std::string>{});
  EXPECT_FALSE(LstatOf(Path(platform::kPreviousExecutable)));
}

TEST_F(UninstallCommandTest, RefusedBeforeTheHostIsTouched) {
  // The host is installed first so that the final check for kFixed has something to lose.
  Install();
  struct Case {
    std::vector<std::string> args;
    int euid;
    int code;
    std::string err;
  };
  // The flags take no value and the command takes no arguments, so "--yes=1" and "now" are usage
  // errors like an unknown flag. The last case has good flags and fails on the user alone, with
  // the same exit code.
  const std::vector<Case> cases = {
      {{"--bogus"}, 0, 2, "Usage: quorlet uninstall [--yes] [--keep-data] [--purge]\n"},
      {{"now"}, 0, 2, "Usage: quorlet uninstall [--yes] [--keep-data] [--purge]\n"},
      {{"--yes=1"}, 0, 2, "Usage: quorlet uninstall [--yes] [--keep-data] [--purge]\n"},
      {{"--yes"}, 1000, 2, "root privileges are required: sudo quorlet uninstall\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(Uninstall(c.args, "y\n", c.euid), c.code);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(err.text, c.err);
  }
  // The factory was never called, so the refusals came before a host was even built.
  EXPECT_EQ(factory_calls, 0);
  EXPECT_EQ(Present(), kFixed);
  // A repeated flag is no error.
  EXPECT_TRUE(ParseUninstallArgs({"--purge", "--purge"}));
}

// Each answer at each kind of question, in both languages: an empty one
// takes the question's default, a yes word of either language is yes, and
// anything else is no, so that whatever may mean no leaves things in place.
TEST(UninstallAnswersTest, WhatStaysOnTheHost) {
  enum class Means { kDefault, kYes, kNo };
  struct Answer {
    std::string text;
    Means means;
  };
  // A yes must be the whole line once trimmed: "네 아니요" starts with a yes word and still means no.
  // Answers are tried in both languages, whichever one the questions are shown in.
  const std::vector<Answer> answers = {
      {"", Means::kDefault},   {" \t ", Means::kDefault}, {"y", Means::kYes},
      {"YES", Means::kYes},    {" Yes ", Means::kYes},   {"예", Means::kYes},
      {" 네 ", Means::kYes},    {"n", Means::kNo},        {"No", Means::kNo},
      {"아니요", Means::kNo},   {"아니오", Means::kNo},    {" 아니 ", Means::kNo},
      {"nope", Means::kNo},    {"yep", Means::kNo},      {"ㅇ", Means::kNo},
      {"네 아니요", Means::kNo},
  };
  for (const char* language : {"en", "ko"}) {
    auto catalog = i18n::Load(language);
    ASSERT_TRUE(catalog);
    // Expected messages are formatted from the loaded catalogue, so one set of checks serves both
    // languages.
    const auto text = [&](std::string_view key, const auto&... args) {
      return base::Format(std::string(*catalog->Lookup(key)), args...);
    };
    for (const Answer& answer : answers) {
      SCOPED_TRACE(std::string(language) + " \"" + answer.text + "\"");
      // A node with its records, both executables and one ledger item.
      const auto place = [](testing::CommandHarness& cli, const std::string& lang) {
        cli.Env().quorlet_lang = lang;
        const auto under = [&](std::string_view path) {
          return platform::ResolveUnder(cli.Root(), path);
        };
        WriteText(under(platform::kConfigPath), "{}");
        WriteText(under(platform::kNetStatePath),
                  node::net::MarshalState({.node_id = "n_abcdefgh", .workspace = "w_work"}));
        MakeDir(under(platform::kAuditDir), 0700);
        WriteText(under(kAuditFile), "{\"seq\":0}\n", 0600);
        WriteText(under(platform::kInstalledExecutable), "new", 0755);
        WriteText(under(platform::kPreviousExecutable), "old", 0755);
        // The ledger holds a single account item, which gets a question of its own between the
        // confirmation and the audit question.
        WriteText(under(platform::kLedgerPath),
                  *platform::EncodeLedger(
                      {.version = 1, .items = {{.kind = "account", .name = "deploy"}}}),
                  0600);
      };
      const auto present = [](const testing::CommandHarness& cli) {
        std::vector<std::string> found;
        for (const std::string& path : kFixed) {
          if (LstatOf(platform::ResolveUnder(cli.Root(), path))) found.push_back(path);
        }
        return found;
      };
      const auto backed_up = [](const testing::CommandHarness& cli) {
        return LstatOf(platform::ResolveUnder(cli.Root(), Backup())).has_value();
      };

      // At the confirmation, default yes.
      {
        // The harness supplies the effective user, so this test needs no root and no skip.
        testing::CommandHarness cli;
        place(cli, language);
        const std::vector<std::string> placed = present(cli);
        // The first line end closes the answer; the two empty lines after it take the defaults of
        // the item's question and the audit question if the run gets that far.
        cli.SetInput(answer.text + "\n\n\n");
        const HandlerResult result = cli.Run({"uninstall"});
        // An empty answer and a yes both go on to the removal here, since the confirmation
        // defaults to yes; only a no must leave the ledger and files in place and run no command.
        if (answer.means == Means::kNo) {
          EXPECT_EQ(result.code, kExitFailure);
          EXPECT_TRUE(cli.Out().ends_with(text("cli.uninstall.cancelled") + "\n")) << cli.Out();
          EXPECT_EQ(cli.Err(), "");
          EXPECT_EQ(present(cli), placed);
          EXPECT_TRUE(LstatOf(platform::ResolveUnder(cli.Root(), platform::kLedgerPath)));
          EXPECT_TRUE(cli.Runner().calls.empty());
        } else {
          EXPECT_EQ(result.code, kExitOK) << cli.Err();
          EXPECT_EQ(present(cli), std::vector<std::string>{});
        }
      }
      // At the item's question, default yes, and at the audit question,
      // default no.
      {
        testing::CommandHarness cli;
        place(cli, language);
        // One answer goes to two questions with opposite defaults. An empty line therefore accepts
        // the item but keeps the audit records, a yes accepts the item and deletes the records,
        // and a no keeps both.
        cli.SetInput("y\n" + answer.text + "\n" + answer.text + "\n");
        const HandlerResult result = cli.Run({"uninstall"});
        EXPECT_EQ(result.code, kExitOK) << cli.Err();
        // Accepting the item leads to the message that its kind is unsupported, so the two
        // outcomes differ in the warning alone.
        const std::string item =
            answer.means == Means::kNo ? text("cli.uninstall.item_kept", "deploy")
                                       : text("cli.uninstall.item_unsupported", "account", "deploy");
        EXPECT_NE(cli.Err().find(item + "\n"), std::string::npos) << cli.Err();
        // Only an explicit yes does without the backup; the default and a no both make one.
        EXPECT_EQ(backed_up(cli), answer.means != Means::kYes);
        // The node's own files go even when the item is kept, because the confirmation already
        // covered them.
        EXPECT_EQ(present(cli), std::vector<std::string>{});
      }
    }
  }
}

TEST(UninstallDispatchTest, TheDispatcherRunsTheCommandOnTheEnvironmentsHost) {
  testing::CommandHarness cli;
  HandlerResult usage = cli.Run({"uninstall", "--bogus"});
  EXPECT_EQ(usage.code, kExitUsage);
  // The handler has printed its own message, so it returns the code without an error for the
  // dispatcher.
  EXPECT_FALSE(usage.err);
  EXPECT_EQ(cli.Err(), "Usage: quorlet uninstall [--yes] [--keep-data] [--purge]\n");
  cli.SetEuid(1000);
  cli.Env().lang = "ko_KR.UTF-8";
  HandlerResult refused = cli.Run({"uninstall", "--yes"});
  EXPECT_EQ(refused.code, kExitUsage);
  EXPECT_FALSE(refused.err);
  auto korean = i18n::Load("ko");
  ASSERT_TRUE(korean);
  EXPECT_EQ(cli.Err(), std::string(*korean->Lookup("err.root_required")) + "\n");
  // Both refused runs must have created nothing under the root, not even a directory.
  EXPECT_TRUE(std::filesystem::is_empty(cli.Root()));

  // As root the run goes to the harness's tree and its scripted runner.
  cli.SetEuid(0);
  // Clearing the language brings back the English texts that Confirmation and Done expect.
  cli.Env().lang = "";
  const auto under = [&](std::string_view path) {
    return platform::ResolveUnder(cli.Root(), path);
  };
  WriteText(under(platform::kConfigPath), "{}");
  // Written by hand and not through MarshalState, so the test pins the stored key names "node_id"
  // and "ws". The three-character ID is shorter than the display limit and is shown whole.
  WriteText(under(platform::kNetStatePath), "{\"node_id\": \"n_x\", \"ws\": \"w\"}");
  WriteText(under(platform::kInstalledExecutable), "bin", 0755);
  cli.SetInput("y\n");
  HandlerResult done = cli.Run({"uninstall", "--purge"});
  EXPECT_EQ(done.code, kExitOK);
  EXPECT_FALSE(done.err);
  EXPECT_EQ(cli.Out(), Confirmation("n_x", "w") + Done(0, "-"));
  EXPECT_EQ(cli.Err(), kNotice);
  // This host has neither unit files nor a ledger, so stopping and disabling the services is all
  // that runs: no reload and no account removal.
  const std::vector<testing::RunnerCall> calls = {
      {"systemctl", {"stop", "quorlet-net.service", "quorlet-exec.service"}},
      {"systemctl", {"disable", "quorlet-net.service", "quorlet-exec.service"}}};
  EXPECT_EQ(cli.Runner().calls, calls);
  for (std::string_view path : {platform::kConfigDir, platform::kStateDir,
                                platform::kInstalledExecutable}) {
    EXPECT_FALSE(LstatOf(under(path))) << path;
  }
}

}  // namespace
}  // namespace quorlet::cmd
