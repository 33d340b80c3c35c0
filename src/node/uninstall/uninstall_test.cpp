/*
 * Runs the uninstall against a fake host and compares its result, questions and warnings, and the
 * files left on that host, with tables of cases. Host writes a ledger and builds the platform,
 * MakeDeps wires both to a scripted prompter and remover, and Texted turns message keys into text
 * that can be compared. A test plants its files and answers, calls Run once per case, then looks
 * at the Outcome and at what the fakes logged. Deps holds plain pointers and a callback into Host,
 * so Host, prompter and remover must outlive the run.
 */
#include "node/uninstall/uninstall.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "node/platform/ledger.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"

namespace quorlet::node::uninstall {
namespace {

using platform::LedgerItem;
using platform::testing::FakeHost;
using platform::testing::WriteText;

// "key(arg,arg)": what the procedure asked for, without a catalogue.
std::string Texted(std::string_view key, const std::vector<std::string>& args) {
  std::string text(key);
  // Without arguments the bare key comes back, as in "cli.uninstall.teardown_failed", with no
  // empty parentheses.
  if (args.empty()) return text;
  text += "(";
  // The parentheses around the conditional are needed: without them the + would belong to its last
  // branch, and each argument after the first would be replaced by a lone comma.
  for (size_t i = 0; i < args.size(); ++i) text += (i > 0 ? "," : "") + args[i];
  return text + ")";
}

// Logs each question, then hands out the next prepared answer. Yes/no and text answers sit in
// separate queues, so each kind is scripted in its own order, however the two are mixed in a run.
class ScriptedPrompter final : public Prompter {
 public:
  // Answers in order; past the script a question fails.
  std::deque<base::Result<bool>> confirms;
  std::deque<base::Result<std::string>> inputs;
  // One log for both kinds of question, in the order asked; a question is logged even when its
  // answer is a failure.
  std::vector<std::string> asked;

  base::Result<bool> Confirm(std::string_view question, bool default_yes) override {
    // The suffix records the default, so a test that compares the text also notices a changed
    // default.
    asked.push_back(std::string(question) + (default_yes ? " [Y/n]" : " [y/N]"));
    return Next(confirms);
  }
  base::Result<std::string> Input(std::string_view prompt) override {
    asked.push_back(std::string(prompt));
    return Next(inputs);
  }

 private:
  // T is itself a Result, so an empty queue can be reported as a failed answer, and one question
  // too many shows up as an error in the run rather than as undefined behaviour on an empty deque.
  template <class T>
  static T Next(std::deque<T>& answers) {
    if (answers.empty()) return base::Fail(base::Error("no answer"));
    // Moved out first, because pop_front destroys the element that front refers to.
    T next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
};

// Given an error, fails each call with it and logs nothing; given none, accepts each item and logs
// its name in call order.
class ScriptedRemover final : public ItemRemover {
 public:
  explicit ScriptedRemover(std::optional<base::Error> err) : err_(std::move(err)) {}
  std::vector<std::string> removed;
  base::Status RemoveItem(const base::Context&, const LedgerItem& item) override {
    if (err_) return base::Fail(*err_);
    removed.push_back(item.name);
    return base::Ok();
  }

 private:
  std::optional<base::Error> err_;
};

// A host whose ledger carries items; purge keeps the backup out of these
// tests.
struct Host {
  // The ledger is written even for an empty item list, so a test that wants an unusable one has to
  // replace it afterwards.
  explicit Host(std::vector<LedgerItem> items) {
    WriteText(host.Path(platform::kLedgerPath),
              *platform::EncodeLedger({.version = 1, .created = {}, .items = std::move(items)}),
              0600);
    platform = host.NewPlatform();
  }
  // The warn callback captures this, so the Host must neither move nor go away while the Deps are
  // in use. Notifier and clock are not set here; tests that need them add them to the returned
  // value.
  Deps MakeDeps(Prompter* prompter, ItemRemover* remover) {
    return Deps{.platform = platform.get(),
                .fs = host.fs.get(),
                .prompter = prompter,
                .text = Texted,
                .warn =
                    [this](std::string_view key, const std::vector<std::string>& args) {
                      warnings.push_back(Texted(key, args));
                    },
                .remover = remover};
  }
  FakeHost host;
  // Declared after host, from which it is made, so it is destroyed before it.
  std::unique_ptr<platform::Platform> platform;
  std::vector<std::string> warnings;
};

// Covers the ledger items alone: purge rules out the audit question and the backup, so what is
// asked after the first confirmation concerns an item. The three items stand for a database, which
// also needs its name typed, and two kinds that need only a yes.
TEST(UninstallItemsTest, EachItemAfterItsConfirmation) {
  const std::vector<LedgerItem> items = {
      {"db", "main", ""}, {"account", "svc", ""}, {"firewall", "fw", "/etc/fw"}};
  struct Case {
    std::string name;
    bool yes;
    std::vector<base::Result<bool>> confirms;  // after the first confirmation
    std::vector<base::Result<std::string>> inputs;
    std::optional<base::Error> remover_error;
    bool default_remover = false;
    std::vector<std::string> asked;  // after the first confirmation
    std::vector<std::string> removed;
    std::vector<std::string> kept;
    std::vector<std::string> warnings;
  };
  // Item questions default to yes; for the database q_name follows as a second step once q_db was
  // agreed to.
  const std::string q_db = "cli.uninstall.confirm_item(db,main) [Y/n]";
  const std::string q_svc = "cli.uninstall.confirm_item(account,svc) [Y/n]";
  const std::string q_fw = "cli.uninstall.confirm_item(firewall,fw) [Y/n]";
  const std::string q_name = "cli.uninstall.confirm_db_name(main)";
  // In the case of unreadable answers, main is agreed to but its name prompt fails, svc is
  // declined, and the question for fw fails. Each ends as a kept item with a warning, and the run
  // still succeeds: a failed answer about an item does not end it, unlike one to the first
  // confirmation.
  const std::vector<Case> cases = {
      {.name = "--yes: the database stays, the rest goes unasked",
       .yes = true,
       .removed = {"svc", "fw"},
       .kept = {"main"},
       .warnings = {"cli.uninstall.item_db_needs_name(main)"}},
      {.name = "agreed, the database with its exact name",
       .confirms = {true, true, true},
       .inputs = {std::string("main")},
       .asked = {q_db, q_name, q_svc, q_fw},
       .removed = {"main", "svc", "fw"}},
      {.name = "a name that differs in letter case keeps the database",
       .confirms = {true, true, true},
       .inputs = {std::string("Main")},
       .asked = {q_db, q_name, q_svc, q_fw},
       .removed = {"svc", "fw"},
       .kept = {"main"},
       .warnings = {"cli.uninstall.item_kept(main)"}},
      {.name = "declined, unreadable answers keep items",
       .confirms = {true, false, base::Fail(base::Error("EOF"))},
       .inputs = {base::Fail(base::Error("EOF"))},
       .asked = {q_db, q_name, q_svc, q_fw},
       .kept = {"main", "svc", "fw"},
       .warnings = {"cli.uninstall.item_kept(main)", "cli.uninstall.item_kept(svc)",
                    "cli.uninstall.item_kept(fw)"}},
      {.name = "no remover in this version",
       .yes = true,
       .default_remover = true,
       .kept = {"main", "svc", "fw"},
       .warnings = {"cli.uninstall.item_db_needs_name(main)",
                    "cli.uninstall.item_unsupported(account,svc)",
                    "cli.uninstall.item_unsupported(firewall,fw)"}},
      {.name = "a failing remover",
       .yes = true,
       .remover_error = base::Error("busy"),
       .kept = {"main", "svc", "fw"},
       .warnings = {"cli.uninstall.item_db_needs_name(main)", "cli.uninstall.item_keep_failed(svc)",
                    "cli.uninstall.item_keep_failed(fw)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(items);
    ScriptedPrompter prompter;
    // The leading true answers the confirmation of the whole run, and the case's own answers
    // follow it. Under --yes none of them is drawn.
    prompter.confirms = {true};
    prompter.confirms.insert(prompter.confirms.end(), c.confirms.begin(), c.confirms.end());
    prompter.inputs.assign(c.inputs.begin(), c.inputs.end());
    ScriptedRemover remover(c.remover_error);
    Outcome outcome =
        uninstall::Run(base::Context(), {.yes = c.yes, .purge = true},
                       host.MakeDeps(&prompter, c.default_remover ? nullptr : &remover));
    ASSERT_TRUE(outcome.status) << outcome.status.error().Text();
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->items_removed, c.removed);
    EXPECT_EQ(outcome.result->items_kept, c.kept);
    // The scripted remover is not handed over in the default case and logs nothing in the failing
    // one, so its log is compared only where it does the removing.
    if (!c.default_remover && !c.remover_error) {
      EXPECT_EQ(remover.removed, c.removed);
    }
    std::vector<std::string> asked = prompter.asked;
    if (!c.yes) {
      ASSERT_FALSE(asked.empty());
      // Dropped so that the case tables list item questions only.
      asked.erase(asked.begin());  // the first confirmation
    }
    EXPECT_EQ(asked, c.asked);
    // The whole list is compared, so an unexpected warning from the teardown or the sweep fails
    // the case too.
    EXPECT_EQ(host.warnings, c.warnings);
  }
}

// Refuses like the notifier of this system.
class RefusingNotifier final : public Notifier {
 public:
  // Mutable because NotifySelfRemove is const and still has to log.
  mutable std::vector<std::string> notified;
  base::Status NotifySelfRemove(const base::Context&, std::string_view node_id) const override {
    // Logged before refusing, so a test can see which ID was offered although the call fails.
    notified.emplace_back(node_id);
    return base::Fail(ErrTransportUnavailable);
  }
};

// Follows each combination of options and answers to its end: how many questions were asked,
// whether a backup exists, and whether the node was torn down or left in place.
TEST(UninstallTest, OptionsAndAnswersMakeTheResult) {
  const std::string backup = "/var/lib/quorlet-audit-backup-2026-01-02.tar.zst";
  struct Case {
    std::string name;
    Options options;
    std::vector<base::Result<bool>> confirms;
    std::string error;  // empty: success
    bool has_result = true;
    size_t asked;
    bool audit_deleted = false;
    bool backed_up = false;
    bool torn_down = false;  // the state directory is gone
  };
  const base::Error eof("EOF");
  // Purge wins over keep_data: that case asks only the first question and writes no backup. In the
  // audit question true means delete, so {true, false} ends with a backup and {true, true} with
  // audit_deleted. The last three cases stop before the teardown, and only the one without a first
  // answer has no result at all.
  const std::vector<Case> cases = {
      {.name = "--yes", .options = {.yes = true}, .asked = 0, .backed_up = true, .torn_down = true},
      {.name = "--purge --keep-data",
       .options = {.keep_data = true, .purge = true},
       .confirms = {true},
       .asked = 1,
       .torn_down = true},
      {.name = "--keep-data",
       .options = {.keep_data = true},
       .confirms = {true},
       .asked = 1,
       .backed_up = true,
       .torn_down = true},
      {.name = "records kept",
       .confirms = {true, false},
       .asked = 2,
       .backed_up = true,
       .torn_down = true},
      {.name = "records deleted",
       .confirms = {true, true},
       .asked = 2,
       .audit_deleted = true,
       .torn_down = true},
      {.name = "declined",
       .confirms = {false},
       .error = "uninstall: cancelled by operator",
       .asked = 1},
      {.name = "no first answer",
       .confirms = {base::Fail(eof)},
       .error = "confirm: EOF",
       .has_result = false,
       .asked = 1},
      {.name = "no audit answer",
       .confirms = {true, base::Fail(eof)},
       .error = "confirm audit: EOF",
       .asked = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host({});
    // Gives the backup a record to save.
    WriteText(host.host.Path(platform::kAuditDir) + "/2026-01-02.jsonl", "{}\n", 0600);
    // The notifier is expected to get this ID in full; only the confirmation text shortens it to 8
    // characters.
    WriteText(host.host.Path(platform::kNetStatePath), "{\"node_id\": \"n_0123456789\"}");
    ScriptedPrompter prompter;
    prompter.confirms.assign(c.confirms.begin(), c.confirms.end());
    RefusingNotifier notifier;
    // The last second of the day in UTC: the archive name must still carry 2026-01-02, the date in
    // the expected path above.
    base::testing::FakeClock clock(*base::ParseRFC3339Seconds("2026-01-02T23:59:59Z"));
    Deps deps = host.MakeDeps(&prompter, nullptr);
    deps.notifier = &notifier;
    deps.clock = &clock;
    Outcome outcome = uninstall::Run(base::Context(), c.options, deps);
    EXPECT_EQ(prompter.asked.size(), c.asked);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome.status) << outcome.status.error().Text();
    } else {
      ASSERT_FALSE(outcome.status);
      EXPECT_EQ(outcome.status.error().Text(), c.error);
    }
    ASSERT_EQ(outcome.result.has_value(), c.has_result);
    // True also for the missing audit answer: that run fails, but only after the notifier was
    // called, so it has a notification and a warning to check.
    const bool past_confirmation = c.has_result && c.error != "uninstall: cancelled by operator";
    EXPECT_EQ(notifier.notified, past_confirmation ? std::vector<std::string>{"n_0123456789"}
                                                   : std::vector<std::string>{});
    // The checks below read the result, which this case does not have.
    if (!c.has_result) continue;
    const Result& r = *outcome.result;
    EXPECT_FALSE(r.notified);
    EXPECT_EQ(r.audit_deleted, c.audit_deleted);
    EXPECT_EQ(r.backup_path, c.backed_up ? backup : "");
    // The reported path and the file on disk must agree: an archive exists just in the cases that
    // report one.
    EXPECT_EQ(platform::testing::LstatOf(host.host.Path(backup)).has_value(), c.backed_up);
    EXPECT_EQ(host.warnings, past_confirmation
                                 ? std::vector<std::string>{"cli.uninstall.notify_failed"}
                                 : std::vector<std::string>{});
    // The state directory must survive the runs that stop early, the declined one and the one
    // without an audit answer.
    EXPECT_EQ(platform::testing::LstatOf(host.host.Path(platform::kStateDir)).has_value(),
              !c.torn_down);
    // Commands reach the runner only in cases that get to the teardown; a run that stopped early
    // must have issued none.
    EXPECT_EQ(host.host.runner->Calls().empty(), !c.torn_down);
    // Holds for stopped runs too, since they return before the list is filled.
    EXPECT_TRUE(r.remaining.empty());
  }
}

// What backups killed before their end left in /var/lib goes before the
// records are kept or dropped, whichever the run chooses; everything else
// there stays as it is.
TEST(UninstallTest, KilledBackupsLeaveNothingForever) {
  const std::string earlier = "quorlet-audit-backup-2026-01-01.tar.zst";
  const std::string renamed = "quorlet-audit-backup-20251201.tar.zst";
  const std::string today = "quorlet-audit-backup-2026-01-02.tar.zst";
  struct Case {
    std::string name;
    Options options;
    std::vector<base::Result<bool>> confirms;
    bool backed_up;
  };
  // One case each for a run that writes a backup, one that skips it by option, and one that skips
  // it by answer; the cleanup has to happen in all three.
  const std::vector<Case> cases = {
      {"--yes", {.yes = true}, {}, true},
      {"--purge", {.purge = true}, {true}, false},
      {"records deleted", {}, {true, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host({});
    const std::string lib = host.host.Path("/var/lib");
    WriteText(host.host.Path(platform::kAuditDir) + "/2026-01-02.jsonl", "{}\n", 0600);
    // Cut short by a kill.
    WriteText(lib + "/.quorlet-audit-backup-1234567890.tmp", "\x28\xb5\x2f\xfd", 0600);
    // Not leftovers of a backup: archives, one renamed by an operator.
    WriteText(lib + "/" + earlier, "an earlier node's records", 0600);
    // The date lacks its dashes, so the name differs from the form the backup itself writes.
    WriteText(lib + "/" + renamed, "a renamed archive", 0600);
    // Matches a leftover up to ".tmp" but goes on after it, so a check of the beginning alone
    // would wrongly take it.
    WriteText(lib + "/.quorlet-audit-backup-1.tmp.keep", "near miss", 0600);
    WriteText(lib + "/quorlet-audit-backup-12x.tar.zst", "near miss", 0600);
    // Links under names like a leftover's have to stay. Their relative target resolves inside the
    // same directory, to the earlier archive, whose content is checked at the end.
    ASSERT_EQ(::symlink(earlier.c_str(), (lib + "/.quorlet-audit-backup-2.tmp").c_str()), 0);
    ASSERT_EQ(::symlink(earlier.c_str(), (lib + "/quorlet-audit-backup-3.tar.zst").c_str()), 0);
    // A directory under such a name has to stay as well.
    platform::testing::MakeDir(lib + "/.quorlet-audit-backup-4.tmp");
    ScriptedPrompter prompter;
    prompter.confirms.assign(c.confirms.begin(), c.confirms.end());
    base::testing::FakeClock clock(*base::ParseRFC3339Seconds("2026-01-02T23:59:59Z"));
    Deps deps = host.MakeDeps(&prompter, nullptr);
    deps.clock = &clock;
    Outcome outcome = uninstall::Run(base::Context(), c.options, deps);
    ASSERT_TRUE(outcome.status) << outcome.status.error().Text();
    // Of the eight entries planted above only ".quorlet-audit-backup-1234567890.tmp" is missing
    // here, the one regular file with a leftover's full name.
    std::vector<std::string> want = {".quorlet-audit-backup-1.tmp.keep",
                                     ".quorlet-audit-backup-2.tmp",
                                     ".quorlet-audit-backup-4.tmp",
                                     earlier,
                                     "quorlet-audit-backup-12x.tar.zst",
                                     renamed,
                                     "quorlet-audit-backup-3.tar.zst"};
    if (c.backed_up) want.push_back(today);
    // The comparison depends on order, and the list above is not written in sorted order.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(platform::testing::Entries(lib), want);
    // Names alone would not show that an archive had been overwritten, for instance through one of
    // the links.
    EXPECT_EQ(platform::testing::ReadText(lib + "/" + earlier), "an earlier node's records");
    EXPECT_EQ(platform::testing::ReadText(lib + "/" + renamed), "a renamed archive");
  }
}

// Replaces the valid ledger with something unusable in five ways. Each run must warn with the
// right key, fail its teardown, and still clear the fixed paths and succeed.
TEST(UninstallTest, AnUnusableLedgerIsWarnedAboutAndTheSweepStillRuns) {
  struct Case {
    std::string name;
    std::function<void(const std::string& ledger)> make;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"not JSON", [](const std::string& l) { WriteText(l, "{", 0600); },
       "cli.uninstall.ledger_invalid"},
      {"another version",
       [](const std::string& l) { WriteText(l, "{\"version\": 2, \"created\": []}", 0600); },
       "cli.uninstall.ledger_invalid"},
      {"a path outside the managed ones",
       [](const std::string& l) {
         // Well-formed JSON of the accepted version, refused for its path alone; it is reported as
         // unreadable, not as invalid.
         WriteText(l, "{\"version\": 1, \"created\": [\"/tmp\"]}", 0600);
       },
       "cli.uninstall.ledger_unreadable"},
      {"a directory in its place",
       [](const std::string& l) {
         // The file written by Host has to go first, or the directory could not take its name.
         std::filesystem::remove(l);
         platform::testing::MakeDir(l, 0700);
       },
       "cli.uninstall.ledger_unreadable"},
      {"a link in its place",
       [](const std::string& l) {
         std::filesystem::remove(l);
         // A failed ASSERT returns only from this lambda, so the loop below asks for a fatal
         // failure itself before going on.
         ASSERT_EQ(::symlink("/nowhere", l.c_str()), 0);
       },
       "cli.uninstall.ledger_unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host({});
    c.make(host.host.Path(platform::kLedgerPath));
    if (::testing::Test::HasFatalFailure()) return;
    for (std::string_view path :
         {platform::kConfigPath, platform::kNodeKeyPath, platform::kInstalledExecutable}) {
      // Gives the sweep something to remove, as the failed teardown cannot be relied on for it.
      WriteText(host.host.Path(path), "x");
    }
    Outcome outcome = uninstall::Run(base::Context(), {.yes = true, .purge = true},
                                     host.MakeDeps(nullptr, nullptr));
    ASSERT_TRUE(outcome.status) << outcome.status.error().Text();
    ASSERT_TRUE(outcome.result);
    // The teardown cannot read the ledger either.
    EXPECT_EQ(host.warnings,
              (std::vector<std::string>{c.warning, "cli.uninstall.teardown_failed"}));
    // This list comes from the teardown's own result, so it stays empty although the sweep did
    // remove files.
    EXPECT_TRUE(outcome.result->removed_paths.empty());
    EXPECT_TRUE(outcome.result->remaining.empty());
    for (std::string_view path :
         {platform::kConfigDir, platform::kStateDir, platform::kInstalledExecutable}) {
      // A failed teardown spares the state directory and the executables only while the ledger can
      // still be read. Here the second read fails as well, so nothing is held back for a later
      // run.
      EXPECT_FALSE(platform::testing::LstatOf(host.host.Path(path))) << path;
    }
  }
}

// One host and one prompter serve all four cases, so the checks after the loop cover them
// together: no question, no command, and the ledger still in place.
TEST(UninstallTest, AMissingSeamIsAnErrorBeforeAnything) {
  Host host({});
  ScriptedPrompter prompter;
  struct Case {
    std::string name;
    std::function<void(Deps&)> drop;
    Options options;
    std::string error;
  };
  // The options stay at their defaults, with yes false; that is what makes a null prompter an
  // error in the last case.
  const std::vector<Case> cases = {
      {"platform", [](Deps& d) { d.platform = nullptr; }, {}, "uninstall: no platform"},
      {"file system", [](Deps& d) { d.fs = nullptr; }, {}, "uninstall: no file system"},
      {"text", [](Deps& d) { d.text = nullptr; }, {}, "uninstall: no text function"},
      {"prompter", [](Deps& d) { d.prompter = nullptr; }, {}, "uninstall: no prompter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a dependency dropped by one is back for the next.
    Deps deps = host.MakeDeps(&prompter, nullptr);
    c.drop(deps);
    Outcome outcome = uninstall::Run(base::Context(), c.options, deps);
    ASSERT_FALSE(outcome.status);
    EXPECT_EQ(outcome.status.error().Text(), c.error);
    // No result at all, unlike a declined run, which returns an empty one.
    EXPECT_FALSE(outcome.result);
  }
  EXPECT_TRUE(prompter.asked.empty());
  EXPECT_TRUE(host.host.runner->Calls().empty());
  EXPECT_TRUE(platform::testing::LstatOf(host.host.Path(platform::kLedgerPath)));
  // Asking nothing, it needs no prompter.
  Deps deps = host.MakeDeps(nullptr, nullptr);
  // The same null prompter that failed above is accepted with yes set, and the run goes through to
  // success.
  EXPECT_TRUE(uninstall::Run(base::Context(), {.yes = true, .purge = true}, deps).status);
}

// Takes the user ID as an argument, so both outcomes can be tested whoever runs the tests.
TEST(UninstallTest, CheckRoot) {
  EXPECT_TRUE(CheckRoot(0));
  auto refused = CheckRoot(1000);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrRootRequired));
  EXPECT_EQ(refused.error().Text(), "uninstall: root privileges required");
}

}  // namespace
}  // namespace quorlet::node::uninstall
