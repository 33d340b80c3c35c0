/*
 * Drives the updater through whole updates, checks and roll-backs with fakes for the network,
 * installer, services, health probe and clock. The installer, restarter and probe write to one
 * shared log, so a test can assert the order of calls across them, and an empty log proves that
 * the update stopped before touching the node. The releases are really signed with the test key,
 * so verification runs for real. The fixture publishes a good v1.5.0 to a node at 1.4.0, and each
 * test then changes what it needs.
 */
#include "node/update/updater.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/codec.h"
#include "base/format.h"
#include "base/testing/fake_clock.h"
#include "crypto/hash.h"
#include "node/platform/testing/fake_runner.h"
#include "node/update/errors.h"
#include "node/update/testing/archive_builder.h"
#include "node/update/testing/test_release.h"

namespace quorlet::node::update {
namespace {

using namespace std::chrono_literals;
using platform::testing::FakeRunner;
using platform::testing::RunnerCall;
using platform::testing::RunnerReply;
using update::testing::MakeTestRelease;
using update::testing::SignWithTestKey;
using update::testing::TestPublicKey;
using update::testing::TestRelease;

constexpr char kReleaseURL[] = "https://releases.test/latest";
constexpr char kAssetBase[] = "https://releases.test/download";
// Where the fake installer says the new executable waits to be vetted.
constexpr char kTempPath[] = "/usr/local/bin/.quorlet-update-1";
constexpr char kNewBinary[] = "new executable v1.5.0";

// Calls of every fake, in the order they happened.
using Log = std::vector<std::string>;

// Serves canned bodies by exact URL and answers any other with a 404 error, so an unexpected
// request shows up as a failed download.
class FakeFetcher final : public Fetcher {
 public:
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, base::Result<base::Bytes>, std::less<>> bodies;
  // Mutable because Fetch is const. It records failed requests too, in order.
  mutable std::vector<std::string> fetched;

  base::Result<base::Bytes> Fetch(const base::Context&, std::string_view url) const override {
    fetched.emplace_back(url);
    auto it = bodies.find(url);
    if (it == bodies.end()) return base::Fail(base::Error("download: HTTP 404"));
    return it->second;
  }
};

// Follows the installer's contract as far as the updater relies on it: the new executable is
// vetted first and counts as installed only when the check passes.
class FakeInstaller final : public Installer {
 public:
  explicit FakeInstaller(Log& log) : log_(log) {}

  std::optional<base::Error> install_error;
  std::optional<base::Error> restore_error;
  std::vector<std::string> installed;

  base::Status Install(base::ByteView executable, const NewExecutableCheck& check) override {
    log_.push_back("install");
    // A set error ends the call before the check, so the new executable is not run.
    if (install_error) return base::Fail(*install_error);
    // The check is the updater's own callback, which runs the file at this path through the fake
    // runner. A refusal is returned as it is, and nothing is recorded as installed.
    Q_TRY(check(kTempPath));
    installed.emplace_back(base::AsText(executable));
    return base::Ok();
  }
  base::Status Restore() override {
    log_.push_back("restore");
    if (restore_error) return base::Fail(*restore_error);
    return base::Ok();
  }

 private:
  Log& log_;
};

// Scripts the result of each restart by its position and notes whether the context was still
// alive, which tells a restart under the caller's context from one under the restore's own.
class FakeRestarter final : public Restarter {
 public:
  explicit FakeRestarter(Log& log) : log_(log) {}

  // Failures of the calls in order; later calls succeed.
  std::vector<std::optional<base::Error>> failures;
  std::function<void()> on_call;
  // Whether each call's context had ended, after on_call.
  std::vector<bool> ended;

  base::Status Restart(const base::Context& ctx) override {
    log_.push_back("restart");
    // The hook is cleared before it runs, so it fires on the first restart alone and not on the
    // one after a restore.
    if (on_call) std::exchange(on_call, nullptr)();
    // Must follow the hook, which may cancel this very context.
    ended.push_back(ctx.Done());
    // The position comes from `ended`, so it counts over the whole test until a test clears that
    // vector.
    const size_t call = ended.size() - 1;
    if (call < failures.size() && failures[call]) return base::Fail(*failures[call]);
    return base::Ok();
  }

 private:
  Log& log_;
};

// Plays the health probe: `verify` decides whether the updater waits at all, and `wait_error`
// whether the wait fails.
class FakeProbe final : public HealthProbe {
 public:
  explicit FakeProbe(Log& log) : log_(log) {}

  bool verify = true;
  std::optional<base::Error> wait_error;
  std::function<void()> on_wait;
  // The window passed to the last Wait, kept so that tests can check which default or setting was
  // used.
  base::Duration window{};

  bool ShouldVerify() override {
    log_.push_back("should_verify");
    return verify;
  }
  void RefreshBaseline() override { log_.push_back("refresh"); }
  base::Status Wait(const base::Context&, base::Duration w) override {
    log_.push_back("wait");
    window = w;
    if (on_wait) on_wait();
    if (wait_error) return base::Fail(*wait_error);
    return base::Ok();
  }

 private:
  Log& log_;
};

// The release's checksum file and signature made again over its archive.
void Resign(TestRelease& release) {
  // Needed after a test alters the archive or its name on purpose. Without it, verification would
  // stop at the checksum or its missing entry and the step under test would not be reached.
  release.checksums = base::EncodeHex(crypto::Sha256(base::AsBytes(release.archive))) + "  " +
                      release.archive_name + "\n";
  release.signature = SignWithTestKey(release.checksums, "test release");
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    installer = std::make_shared<FakeInstaller>(log);
    restarter = std::make_shared<FakeRestarter>(log);
    probe = std::make_shared<FakeProbe>(log);
    Publish(MakeTestRelease("v1.5.0", kNewBinary));
  }

  void Publish(const TestRelease& release) {
    // The tag is part of the path, so releases with different tags have different asset addresses.
    const std::string base = std::string(kAssetBase) + "/" + release.tag;
    // emplace keeps an existing entry. Without the clear, the listing published by the constructor
    // would stay and a second Publish would have no effect on it.
    fetcher->bodies.clear();
    fetcher->bodies.emplace(kReleaseURL, base::ToBytes(release.Listing(base)));
    fetcher->bodies.emplace(base + "/" + release.archive_name, base::ToBytes(release.archive));
    fetcher->bodies.emplace(base + "/checksums.txt", base::ToBytes(release.checksums));
    fetcher->bodies.emplace(base + "/checksums.txt.minisig", base::ToBytes(release.signature));
  }

  // Each updater's run of the new executable gets version_reply.
  UpdaterConfig Config() {
    // Registered here and not in the constructor, so a test must set version_reply before it calls
    // Config or Update.
    runner->On(kTempPath, version_reply);
    // The running version has no "v" while the tags have one, so the tests also cover comparing
    // the two forms. The platform and health window are left unset and fall back to linux, amd64
    // and 60 seconds.
    return UpdaterConfig{.version = "1.4.0",
                         .public_key = TestPublicKey(),
                         .release_url = kReleaseURL,
                         .fetcher = fetcher,
                         .installer = installer,
                         .restarter = restarter,
                         .probe = probe,
                         .runner = runner,
                         .clock = &clock};
  }

  // A new updater is built per call, but the fakes are shared, so their logs and counters carry
  // over within a test.
  UpdateResult Update(const base::Context& ctx = base::Context()) {
    return NewUpdater(Config())->Update(ctx);
  }

  // Declared before the fakes that hold a reference to it, so it is destroyed after them.
  Log log;
  base::testing::FakeClock clock;
  std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
  std::shared_ptr<FakeInstaller> installer;
  std::shared_ptr<FakeRestarter> restarter;
  std::shared_ptr<FakeProbe> probe;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  // The version is the last word of the first line; the lines after it must be ignored.
  RunnerReply version_reply{.output = "quorlet version v1.5.0\nCommit: x\nProtocol: 1\n"};
};

TEST_F(UpdaterTest, UpdatesVerifiesAndWaitsForTheNewDaemon) {
  UpdateResult result = Update();
  ASSERT_TRUE(result.status) << result.status.error().Text();
  EXPECT_EQ(result.from, "1.4.0");
  EXPECT_EQ(result.to, "v1.5.0");
  EXPECT_EQ(installer->installed, std::vector<std::string>{kNewBinary});
  // The decision comes before anything changes, the baseline is taken
  // again right before the restart.
  EXPECT_EQ(log, (Log{"should_verify", "install", "refresh", "restart", "wait"}));
  EXPECT_EQ(probe->window, 60s);
  // The new executable is run once, from its temporary path and before it counts as installed.
  EXPECT_EQ(runner->Calls(), (std::vector<RunnerCall>{{kTempPath, {"version"}}}));
  // The listing comes first, then the archive, the checksum file and the signature, each
  // downloaded once.
  EXPECT_EQ(fetcher->fetched,
            (std::vector<std::string>{kReleaseURL,
                                      std::string(kAssetBase) + "/v1.5.0/quorlet_1.5.0_linux_amd64.tar.gz",
                                      std::string(kAssetBase) + "/v1.5.0/checksums.txt",
                                      std::string(kAssetBase) + "/v1.5.0/checksums.txt.minisig"}));
}

TEST_F(UpdaterTest, WithoutVerificationSucceedsRightAfterTheRestart) {
  probe->verify = false;
  ASSERT_TRUE(Update().status);
  // Without verification there is neither a baseline refresh nor a wait.
  EXPECT_EQ(log, (Log{"should_verify", "install", "restart"}));

  log.clear();
  UpdaterConfig config = Config();
  config.probe = nullptr;
  ASSERT_TRUE(NewUpdater(config)->Update(base::Context()).status);
  // A missing probe is not asked anything, so even "should_verify" is absent.
  EXPECT_EQ(log, (Log{"install", "restart"}));
}

TEST_F(UpdaterTest, HealthWindowIsTakenWhenPositive) {
  UpdaterConfig config = Config();
  config.health_window = 5s;
  ASSERT_TRUE(NewUpdater(config)->Update(base::Context()).status);
  // A positive setting replaces the 60-second default.
  EXPECT_EQ(probe->window, 5s);
}

TEST_F(UpdaterTest, NoPublicKeyFetchesNothing) {
  UpdaterConfig config = Config();
  config.public_key.clear();
  UpdateResult result = NewUpdater(config)->Update(base::Context());
  ASSERT_FALSE(result.status);
  // The key is checked before the listing is requested, so the bare sentinel comes back and no
  // call is made.
  EXPECT_TRUE(result.status.error().SameNode(ErrNoPublicKey));
  EXPECT_TRUE(fetcher->fetched.empty());
  EXPECT_TRUE(log.empty());
}

TEST_F(UpdaterTest, SameOrOlderReleaseDownloadsNothing) {
  struct Case {
    std::string tag;
    const base::Error& sentinel;
    std::string text;
  };
  // "1.4" counts as equal to 1.4.0, so a missing part is taken as zero. Equal and older releases
  // give different errors, and both stop the update.
  const Case cases[] = {
      {"v1.4.0", ErrAlreadyUpToDate, "update: already up to date: v1.4.0"},
      {"1.4", ErrAlreadyUpToDate, "update: already up to date: 1.4"},
      {"v1.3.9", ErrDowngrade,
       "update: downgrade to same or older version is not allowed: current 1.4.0, latest v1.3.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    fetcher->fetched.clear();
    Publish(MakeTestRelease(c.tag, kNewBinary));
    UpdateResult result = Update();
    ASSERT_FALSE(result.status);
    EXPECT_TRUE(base::Is(result.status.error(), c.sentinel));
    EXPECT_EQ(result.status.error().Text(), c.text);
    // Once the versions were compared, the result carries both even though the update was refused.
    EXPECT_EQ(result.from, "1.4.0");
    EXPECT_EQ(result.to, c.tag);
    // Just the listing was fetched: the decision needs no asset.
    EXPECT_EQ(fetcher->fetched, std::vector<std::string>{kReleaseURL});
    EXPECT_TRUE(log.empty());
  }
}

// The listing is unsigned: an older signed archive under a newer tag, or
// an archive whose name tells no version, is refused before the install.
TEST_F(UpdaterTest, ArchiveMustBeTheTaggedRelease) {
  struct Case {
    std::string archive_version;
    std::string archive_name;  // replaces the usual name when set
  };
  // The first two names carry a real but different version. The third is 26 bytes long, one short
  // of the 8-byte prefix plus the 19-byte suffix, so it has no room for a version. The fourth
  // yields "1.5.0_extra", which does not equal the tag.
  const Case cases[] = {
      {"1.3.0", ""},
      {"1.5.1", ""},
      {"", "quorlet_linux_amd64.tar.gz"},
      {"", "quorlet_1.5.0_extra_linux_amd64.tar.gz"},
  };
  for (const Case& c : cases) {
    TestRelease release = MakeTestRelease("v1.5.0", kNewBinary, c.archive_version);
    if (!c.archive_name.empty()) {
      release.archive_name = c.archive_name;
      // The checksum file names the archive, so the new name must be signed again for the update
      // to get as far as the name check.
      Resign(release);
    }
    SCOPED_TRACE(release.archive_name);
    Publish(release);
    UpdateResult result = Update();
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().Text(),
              base::Format("update: archive %q is not release v1.5.0", release.archive_name));
    // The refusal comes before the probe is asked, so not even "should_verify" is logged.
    EXPECT_TRUE(log.empty());
  }
}

TEST_F(UpdaterTest, ArchiveNameMatchesWhateverItsLetterCase) {
  TestRelease release = MakeTestRelease("v1.5.0", kNewBinary);
  // The name is matched on a lower-cased copy, while the version is cut out of the original.
  release.archive_name = "Quorlet_1.5.0_Linux_AMD64.tar.gz";
  Resign(release);
  Publish(release);
  UpdateResult result = Update();
  EXPECT_TRUE(result.status) << result.status.error().Text();
}

TEST_F(UpdaterTest, NewBinaryMustRunAndReportTheTag) {
  struct Case {
    std::string name;
    RunnerReply reply;
    std::string want;
  };
  // The prefix shared by the two cases in which the run itself fails. The others run well and are
  // refused for what they print.
  const std::string run_failed =
      std::string("install new binary: run new binary: command ") + kTempPath + " [version] failed: ";
  std::vector<Case> cases;
  cases.push_back({"fails", RunnerReply{.output = "Exec format error", .exit_code = 1},
                   run_failed + "exit status 1 (output: \"Exec format error\")"});
  cases.push_back({"older", RunnerReply{.output = "quorlet version v1.3.0\n"},
                   "install new binary: update: new binary reports version \"v1.3.0\", not v1.5.0"});
  cases.push_back({"silent", RunnerReply{},
                   "install new binary: update: new binary reports version \"\", not v1.5.0"});
  // The reported word is quoted in the error, so an escape sequence printed by the new executable
  // does not reach the terminal raw.
  cases.push_back({"escaped", RunnerReply{.output = "quorlet version \x1b[2J\n"},
                   "install new binary: update: new binary reports version \"\\x1b[2J\", not v1.5.0"});
  // Runs until killed once its time is up on the fake clock.
  cases.push_back({"hangs",
                   RunnerReply{.block = true, .on_call = [this] { clock.Advance(kVersionRunTimeout); }},
                   run_failed + "signal: killed (output: \"\")"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // A new runner per case keeps the replies and calls of earlier cases out.
    runner = std::make_shared<FakeRunner>();
    version_reply = std::move(c.reply);
    UpdateResult result = Update();
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().Text(), c.want);
    EXPECT_TRUE(installer->installed.empty());
    // "install" is logged because the check runs inside it. With the check refused, there is no
    // refresh, restart or restore: nothing was replaced, so nothing has to go back.
    EXPECT_EQ(log, (Log{"should_verify", "install"}));
  }
}

TEST_F(UpdaterTest, ReportedVersionMayCarryTheTagsOwnForm) {
  // The label is in another language, the "v" is missing and the line ends in "\r\n". The cut at
  // "\n" leaves the "\r", trimming drops it, and the last word "1.5.0" equals the tag.
  version_reply = RunnerReply{.output = "quorlet 버전 1.5.0\r\n커밋: x\n"};
  UpdateResult result = Update();
  EXPECT_TRUE(result.status) << result.status.error().Text();
}

TEST_F(UpdaterTest, VerificationErrorsComeBackUnchanged) {
  struct Case {
    std::string name;
    std::function<void(TestRelease&)> spoil;
    const base::Error& sentinel;
  };
  // The cases fail at successive steps. The altered checksum file breaks the signature; the
  // altered archive keeps a valid signature but not its checksum; the last two are signed again,
  // so they pass the signature and fail on the missing entry or the missing executable.
  const Case cases[] = {
      {"checksum file altered after signing", [](TestRelease& r) { r.checksums += "# more\n"; },
       ErrSignature},
      {"archive altered", [](TestRelease& r) { r.archive[r.archive.size() / 2] ^= 1; },
       ErrChecksumMismatch},
      {"archive not listed",
       [](TestRelease& r) {
         // A well-formed line for another file: the checksum file is valid and signed, yet says
         // nothing about this archive.
         r.checksums = std::string(64, '0') + "  other.tar.gz\n";
         r.signature = SignWithTestKey(r.checksums, "test release");
       },
       ErrNoChecksumEntry},
      {"no executable",
       [](TestRelease& r) {
         r.archive = update::testing::Gzip(update::testing::Tar(
             {update::testing::Entry({.name = "README", .content = "x"})}));
         // The archive keeps its usual name, so the checksum and version checks pass and
         // extraction is what fails.
         Resign(r);
       },
       ErrNoBinaryEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRelease release = MakeTestRelease("v1.5.0", kNewBinary);
    c.spoil(release);
    Publish(release);
    UpdateResult result = Update();
    ASSERT_FALSE(result.status);
    EXPECT_TRUE(base::Is(result.status.error(), c.sentinel)) << result.status.error().Text();
    // The sentinel is held by reference, so comparing addresses picks out the signature case. That
    // error must be the sentinel itself and not a wrapping of it.
    if (&c.sentinel == &ErrSignature) {
      EXPECT_TRUE(result.status.error().SameNode(ErrSignature));
    }
    EXPECT_TRUE(log.empty());
  }
}

TEST_F(UpdaterTest, MissingAssetsAndFailedDownloads) {
  TestRelease release = MakeTestRelease("v1.5.0", kNewBinary);
  Publish(release);
  const std::string base = std::string(kAssetBase) + "/v1.5.0/";
  // The listing still names the file, so choosing the assets succeeds and the download is what
  // fails.
  fetcher->bodies.erase(base + "checksums.txt");
  UpdateResult result = Update();
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().Text(), "download checksums.txt: download: HTTP 404");

  // The updater looks for amd64 by default, so this archive is not chosen. No new signature is
  // needed because the update ends before any asset is fetched.
  release.archive_name = "quorlet_1.5.0_linux_arm64.tar.gz";
  Publish(release);
  fetcher->fetched.clear();
  result = Update();
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(result.status.error().SameNode(ErrAssetNotFound));
  // Every asset is selected before the first download, so a missing one costs no more than the
  // listing.
  EXPECT_EQ(fetcher->fetched, std::vector<std::string>{kReleaseURL});
  EXPECT_TRUE(log.empty());
}

TEST_F(UpdaterTest, InstallFailureRestartsNothing) {
  installer->install_error = base::Error("create temp file: no space");
  UpdateResult result = Update();
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().Text(), "install new binary: create temp file: no space");
  // The previous executable is still in place, so the services are left running and no restore is
  // tried.
  EXPECT_EQ(log, (Log{"should_verify", "install"}));
}

TEST_F(UpdaterTest, FailedRestartPutsThePreviousExecutableBack) {
  restarter->failures = {base::Error("systemctl restart: exit status 1")};
  auto [ctx, cancel] = base::WithCancel(base::Context());
  restarter->on_call = cancel;  // the command's time runs out during the restart
  UpdateResult result = Update(ctx);
  ASSERT_FALSE(result.status);
  EXPECT_EQ(result.status.error().Text(),
            "restart services: systemctl restart: exit status 1 (restore: ok, restart after "
            "restore: ok)");
  // A failed restart is an ordinary failure and not the health-check outcome, although the
  // previous executable was put back here too.
  EXPECT_FALSE(base::Is(result.status.error(), ErrPostUpdateAuth));
  EXPECT_EQ(log, (Log{"should_verify", "install", "refresh", "restart", "restore", "restart"}));
  // The first restart sees the cancelled context. The second runs under the restore's own context,
  // which ignores that cancellation; otherwise the services could not be brought back.
  EXPECT_EQ(restarter->ended, (std::vector<bool>{true, false}));
  // This path reports no versions, unlike a failed health check.
  EXPECT_TRUE(result.from.empty());
}

TEST_F(UpdaterTest, FailedProbeRestoresAndRestartsUnderALiveContext) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  probe->on_wait = cancel;  // the command's time runs out during the wait
  // The probe's error already wraps the sentinel, and the updater puts the sentinel's text in
  // front again, which is why the expected message has the phrase twice.
  probe->wait_error = base::Errorf("%w: waiting for auth_ok: %w", ErrPostUpdateAuth, base::kCanceled);
  UpdateResult result = Update(ctx);
  ASSERT_FALSE(result.status);
  EXPECT_TRUE(base::Is(result.status.error(), ErrPostUpdateAuth));
  EXPECT_EQ(result.status.error().Text(),
            "update: post-update auth_ok check failed: update: post-update auth_ok check failed: "
            "waiting for auth_ok: context canceled (restore: ok, restart after restore: ok)");
  // A completed roll-back reports the versions, so the caller can tell which update was undone.
  EXPECT_EQ(result.from, "1.4.0");
  EXPECT_EQ(result.to, "v1.5.0");
  EXPECT_EQ(log, (Log{"should_verify", "install", "refresh", "restart", "wait", "restore",
                      "restart"}));
  // The first restart came before the wait that cancelled the context, and the second has a
  // context of its own, so both were alive.
  EXPECT_EQ(restarter->ended, (std::vector<bool>{false, false}));
}

// A restore that did not work is no roll-back: the failure is reported.
TEST_F(UpdaterTest, FailedRestoreIsAFailure) {
  struct Case {
    std::optional<base::Error> restore;
    std::optional<base::Error> restart;
    std::string outcome;
  };
  const base::Error restore_err("read previous binary: gone");
  const base::Error restart_err("systemctl restart: exit status 1");
  const Case cases[] = {
      {restore_err, std::nullopt, "(restore: read previous binary: gone, restart after restore: ok)"},
      {std::nullopt, restart_err,
       "(restore: ok, restart after restore: systemctl restart: exit status 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    log.clear();
    installer->restore_error = c.restore;
    // Starts the restart positions at 0 again for this case.
    restarter->ended.clear();
    // Position 0 is the restart after the install and must succeed to reach the wait. Position 1
    // is the one after the restore.
    restarter->failures = {std::nullopt, c.restart};
    probe->wait_error = base::Errorf("%w: no central auth_ok within 1m0s", ErrPostUpdateAuth);
    UpdateResult result = Update();
    ASSERT_FALSE(result.status);
    // The message still quotes the health-check text, but the error's cause is the failed restore
    // or restart, so it does not match the sentinel for a completed roll-back.
    EXPECT_FALSE(base::Is(result.status.error(), ErrPostUpdateAuth));
    EXPECT_TRUE(base::Is(result.status.error(), c.restore ? restore_err : restart_err));
    EXPECT_EQ(result.status.error().Text(),
              "update: post-update auth_ok check failed: update: post-update auth_ok check "
              "failed: no central auth_ok within 1m0s " +
                  c.outcome);
    // The services are restarted even when the restore failed.
    EXPECT_EQ(log.back(), "restart");
  }
}

TEST_F(UpdaterTest, CheckComparesTheLatestTag) {
  struct Case {
    std::string tag;
    bool newer;
  };
  // An equal and an older release both count as not newer; Check reports them without an error,
  // where Update would refuse.
  const Case cases[] = {{"v1.5.0", true}, {"v1.4.0", false}, {"v1.3.0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Publish(MakeTestRelease(c.tag, kNewBinary));
    auto checked = NewUpdater(Config())->Check(base::Context());
    ASSERT_TRUE(checked.has_value()) << checked.error().Text();
    EXPECT_EQ(checked->current, "1.4.0");
    EXPECT_EQ(checked->latest, c.tag);
    EXPECT_EQ(checked->newer, c.newer);
  }
  // With no bodies left, the listing request itself gets the 404.
  fetcher->bodies.clear();
  auto failed = NewUpdater(Config())->Check(base::Context());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "fetch latest release: download: HTTP 404");
}

TEST_F(UpdaterTest, TagWithControlCharactersIsRefused) {
  // An escape sequence, a newline, DEL and the two-byte form of U+009B. The last is seen as a
  // control character only once the UTF-8 is decoded.
  const std::string tags[] = {"v1.5.0\x1b[2J", "v1.5.0\n", "v1.5.0\x7f", "v1.5.0\xc2\x9b"};
  for (const std::string& tag : tags) {
    SCOPED_TRACE(base::Format("%q", tag));
    Publish(MakeTestRelease(tag, kNewBinary));
    // The tag is quoted in the message, so the refusal does not print the characters it refuses.
    const std::string want =
        base::Format("update: latest release unavailable: tag %q holds a control character", tag);
    auto checked = NewUpdater(Config())->Check(base::Context());
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(base::Is(checked.error(), ErrReleaseUnavailable));
    EXPECT_EQ(checked.error().Text(), want);
    fetcher->fetched.clear();
    UpdateResult result = Update();
    ASSERT_FALSE(result.status);
    EXPECT_EQ(result.status.error().Text(), want);
    // The refused tag is not handed back in the result, where a caller might print it.
    EXPECT_TRUE(result.to.empty());
    EXPECT_EQ(fetcher->fetched, std::vector<std::string>{kReleaseURL});
  }
}

TEST_F(UpdaterTest, RollbackRestoresThenRestarts) {
  ASSERT_TRUE(NewUpdater(Config())->Rollback(base::Context()));
  EXPECT_EQ(log, (Log{"restore", "restart"}));

  log.clear();
  installer->restore_error = ErrNoPreviousBinary;
  base::Status missing = NewUpdater(Config())->Rollback(base::Context());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().SameNode(ErrNoPreviousBinary));
  // With no previous executable to put back, the services are not restarted.
  EXPECT_EQ(log, Log{"restore"});

  installer->restore_error.reset();
  // The first roll-back used position 0 and the second did not restart, so this third one takes
  // position 1 and fails.
  restarter->failures = {std::nullopt, base::Error("systemctl restart: boom")};
  base::Status failed = NewUpdater(Config())->Rollback(base::Context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "restart services after rollback: systemctl restart: boom");
  // A roll-back needs nothing from the network, so none of the three fetched anything.
  EXPECT_TRUE(fetcher->fetched.empty());
}

}  // namespace
}  // namespace quorlet::node::update
