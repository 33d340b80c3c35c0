#include "cmd/quorlet/update/update_command.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/testing/command_harness.h"
#include "cmd/quorlet/testing/test_writer.h"
#include "node/platform/http/testing/test_server.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/fake_runner.h"
#include "node/platform/testing/files.h"
#include "node/update/errors.h"
#include "node/update/http_get.h"
#include "node/update/testing/test_release.h"

namespace quorlet::cmd {
namespace {

using namespace std::chrono_literals;
using node::platform::http::testing::Answer;
using node::platform::http::testing::RecordedRequest;
using node::platform::http::testing::Reply;
using node::platform::http::testing::TestServer;
using node::platform::testing::ReadText;
using node::platform::testing::RunnerCall;
using node::platform::testing::RunnerReply;
using node::platform::testing::WriteText;
using node::update::testing::MakeTestRelease;
using node::update::testing::TestRelease;

const std::string kCurrent(node::platform::kInstalledExecutable);
const std::string kPrev(node::platform::kPreviousExecutable);
// Both units are named in one systemctl call, so one restart is one entry in the recorded calls.
const RunnerCall kRestart{"systemctl", {"restart", "quorlet-exec.service", "quorlet-net.service"}};

// Answers every run of a new executable with its version.
class VersionRunner final : public node::platform::Runner {
 public:
  // Has to match the published release for an install to succeed; a test changes it to let the new
  // executable claim another version.
  std::string reported = "quorlet version v1.5.0\nCommit: x\nProtocol: 1\n";
  node::platform::RunResult Run(const base::Context&, std::string_view,
                                const std::vector<std::string>&) override {
    return {reported, base::Ok()};
  }
};

// Lets a test decide how the health check after a restart ends. Wait returns at once, whatever
// time it is given, so a failed check costs no waiting.
class ScriptedProbe final : public node::update::HealthProbe {
 public:
  std::optional<base::Error> wait_error;
  // Called before the outcome is given, when the new executable is already in place, so a test can
  // change the tree between install and restore.
  std::function<void()> on_wait;

  // With false here the updater could pass over Wait, and wait_error would have no effect.
  bool ShouldVerify() override { return true; }
  void RefreshBaseline() override {}
  base::Status Wait(const base::Context&, base::Duration) override {
    if (on_wait) on_wait();
    if (wait_error) return base::Fail(*wait_error);
    return base::Ok();
  }
};

// A release host on loopback: "/latest" lists the release, "/download/"
// serves its assets.
class ReleaseHost {
 public:
  ReleaseHost() {
    // The handler captures this, so the object must stay where it is; the mutex member already
    // keeps it from being copied or moved.
    auto server = TestServer::Start([this](const RecordedRequest& request) { return Serve(request); });
    EXPECT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
  }

  // Listing and assets change under one lock, so no request sees half of a new release. The old
  // assets are dropped, and an archive name from an earlier release then gives 404.
  void Publish(const TestRelease& release) {
    std::lock_guard lock(mu_);
    listing_ = release.Listing(server_->URL("/download"));
    assets_ = {{"/download/" + release.archive_name, release.archive},
               {"/download/checksums.txt", release.checksums},
               {"/download/checksums.txt.minisig", release.signature}};
  }
  void FailListing() {
    std::lock_guard lock(mu_);
    // No listing is different from an empty one: without a value Serve answers 500, while an empty
    // string would be a 200 with no body.
    listing_.reset();
  }
  void ListRaw(std::string body) {
    // Replaces the listing alone, with text that need not be valid JSON; the assets stay.
    std::lock_guard lock(mu_);
    listing_ = std::move(body);
  }

  std::string URL(std::string_view path) const { return server_->URL(path); }
  // The paths in the order recorded, requests answered with an error included.
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const RecordedRequest& request : server_->Requests()) targets.push_back(request.target);
    return targets;
  }

 private:
  Reply Serve(const RecordedRequest& request) {
    std::lock_guard lock(mu_);
    if (request.target == "/latest") {
      return listing_ ? Answer("200 OK", *listing_) : Answer("500 Internal Server Error", "");
    }
    auto it = assets_.find(request.target);
    return it != assets_.end() ? Answer("200 OK", it->second) : Answer("404 Not Found", "");
  }

  std::unique_ptr<TestServer> server_;
  std::mutex mu_;
  std::optional<std::string> listing_;               // guarded by mu_
  std::map<std::string, std::string> assets_;        // guarded by mu_
};

class UpdateCommandTest : public ::testing::Test {
 protected:
  UpdateCommandTest() {
    // root, fs and host are initialised as members before this body runs, so the tree and the
    // server exist by now.
    WriteText(Path(kCurrent), "old executable", 0755);
    host.Publish(MakeTestRelease("v1.5.0", "new executable"));
  }

  std::string Path(const std::string& host_path) const { return fs->Resolve(host_path); }

  base::Result<std::unique_ptr<node::update::Updater>> NewTestUpdater() {
    // Counted before anything can fail, so zero proves that the command stopped before it asked
    // for an updater.
    ++factory_calls;
    // kCurrent and kPrev are host paths; fs places them below the temporary root.
    auto installer = node::update::NewFileInstaller(fs, kCurrent, kPrev);
    if (!installer) return base::Fail(installer.error());
    // The running version has no leading v while release tags have one, so the tests also cover
    // comparing 1.4.0 with v1.5.0.
    return node::update::NewUpdater(node::update::UpdaterConfig{
        .version = "1.4.0",
        .public_key = node::update::testing::TestPublicKey(),
        .release_url = host.URL("/latest"),
        .fetcher = std::make_shared<node::update::HTTPFetcher>(10s, node::update::kMaxDownloadBytes),
        .installer = *installer,
        .restarter = node::update::NewSystemdRestarter(systemctl),
        .probe = probe,
        .runner = version_runner,
    });
  }

  int Run(std::vector<std::string> args, std::string_view language = "en", bool is_root = true) {
    // After several runs in one test, the outputs hold the text of the last run alone.
    out.text.clear();
    err_out.text.clear();
    return RunUpdate(base::Context(), out, err_out, args, language, is_root,
                     [this] { return NewTestUpdater(); });
  }

  base::testing::TempDir root;
  // Built from root, so it must be declared after it; members are initialised in the order of
  // declaration.
  std::shared_ptr<node::platform::OSFS> fs = node::platform::testing::RootedFS(root);
  ReleaseHost host;
  std::shared_ptr<node::platform::testing::FakeRunner> systemctl =
      std::make_shared<node::platform::testing::FakeRunner>();
  std::shared_ptr<VersionRunner> version_runner = std::make_shared<VersionRunner>();
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
  int factory_calls = 0;
  testing::StringWriter out;
  testing::StringWriter err_out;
};

TEST_F(UpdateCommandTest, UsageErrorsComeFirst) {
  // Both orders of the two exclusive flags, a stray word, an unknown flag, and a stray word after
  // a valid flag.
  const std::vector<std::string> cases[] = {
      {"--check", "--rollback"}, {"--rollback", "--check"}, {"now"}, {"--force"}, {"--check", "x"}};
  for (const auto& args : cases) {
    // Without root the answer is still the usage text, which shows that arguments are checked
    // before root.
    for (bool is_root : {true, false}) {
      SCOPED_TRACE(args.front() + (is_root ? " as root" : ""));
      EXPECT_EQ(Run(args, "en", is_root), kExitUsage);
      EXPECT_EQ(err_out.text, "Usage: quorlet update [--check] [--rollback]\n");
      EXPECT_EQ(out.text, "");
    }
  }
  EXPECT_EQ(Run({"--check", "--rollback"}, "ko"), kExitUsage);
  EXPECT_EQ(err_out.text, "사용법: quorlet update [--check] [--rollback]\n");
  EXPECT_EQ(factory_calls, 0);
  EXPECT_TRUE(host.Targets().empty());
}

TEST_F(UpdateCommandTest, EveryModeNeedsRootBeforeAnyNetworkAccess) {
  // The empty list stands for the install mode, which has no flag.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--check"}, {"--rollback"}}) {
    SCOPED_TRACE(args.empty() ? "install" : args.front());
    EXPECT_EQ(Run(args, "en", false), kExitUsage);
    EXPECT_EQ(err_out.text, "Root privileges are required. Run `sudo quorlet update`.\n");
  }
  EXPECT_EQ(factory_calls, 0);
  EXPECT_TRUE(host.Targets().empty());
  EXPECT_TRUE(systemctl->Calls().empty());
}

TEST_F(UpdateCommandTest, CatalogueThatCannotBeLoaded) {
  // Arguments and root are in order here, so the run gets as far as loading the catalogue and
  // prints the load error untranslated.
  EXPECT_EQ(Run({"--check"}, "xx"), kExitFailure);
  EXPECT_EQ(err_out.text, "unsupported language\n");
  // The messages before it fall back to their keys.
  EXPECT_EQ(Run({"--check", "--rollback"}, "xx"), kExitUsage);
  EXPECT_EQ(err_out.text, "cli.update.usage\n");
  // Zero even for the valid --check: the catalogue is loaded before the updater is built.
  EXPECT_EQ(factory_calls, 0);
}

TEST_F(UpdateCommandTest, UpdaterThatCannotBeBuilt) {
  // Calls RunUpdate directly because Run would pass the fixture's own factory. The outputs are
  // still empty from their construction.
  const int code = RunUpdate(base::Context(), out, err_out, {"--check"}, "en", true, [] {
    return base::Result<std::unique_ptr<node::update::Updater>>(
        base::Fail(base::Error("platform: invalid executable path: path \"/opt/a b\" contains "
                               "disallowed characters")));
  });
  EXPECT_EQ(code, kExitFailure);
  EXPECT_EQ(err_out.text,
            "Update failed: platform: invalid executable path: path \"/opt/a b\" contains "
            "disallowed characters\n");
}

TEST_F(UpdateCommandTest, CheckReportsWithoutInstalling) {
  EXPECT_EQ(Run({"--check"}), kExitOK);
  EXPECT_EQ(out.text, "A new version is available: 1.4.0 → v1.5.0\n");

  // An equal and an older release. Both answers name the running version, so the text is the same.
  for (const char* tag : {"v1.4.0", "v1.3.0"}) {
    host.Publish(MakeTestRelease(tag, "new executable"));
    EXPECT_EQ(Run({"--check"}), kExitOK);
    EXPECT_EQ(out.text, "Already up to date (1.4.0).\n");
  }
  // v1.3.0 is still published from the loop above.
  EXPECT_EQ(Run({"--check"}, "ko"), kExitOK);
  EXPECT_EQ(out.text, "이미 최신 버전입니다 (1.4.0).\n");

  host.FailListing();
  EXPECT_EQ(Run({"--check"}), kExitFailure);
  EXPECT_EQ(err_out.text, "Update check failed: fetch latest release: download " +
                              host.URL("/latest") + ": HTTP 500\n");
  // One listing for v1.5.0, two in the loop, one in Korean and one that failed make five; no asset
  // was requested.
  EXPECT_EQ(host.Targets(), std::vector<std::string>(5, "/latest"));
  EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
  EXPECT_TRUE(systemctl->Calls().empty());
}

// What the release host sends reaches the terminal only as display text.
TEST_F(UpdateCommandTest, ReleaseHostTextIsPrintedAsDisplayText) {
  // The escape takes four hex digits, so the tag holds U+202E, which reverses the direction of
  // text, followed by "gnp". Printed raw it would change how the line reads; the output must show
  // it as a visible escape.
  host.Publish(MakeTestRelease("v1.5.0-\u202egnp", "new executable"));
  EXPECT_EQ(Run({"--check"}), kExitOK);
  EXPECT_EQ(out.text, "A new version is available: 1.4.0 → v1.5.0-\\u202egnp\n");

  // The parser's report quotes the bytes it stopped at, here the first of
  // a character.
  host.ListRaw("{\"tag_name\": \"v1.5.0\", \"assets\": \u202e");
  EXPECT_EQ(Run({"--check"}), kExitFailure);
  // U+202E is e2 80 ae in UTF-8. The first byte alone is not valid text, and it must appear as the
  // four characters \xe2, not as the raw byte.
  EXPECT_EQ(err_out.text.find('\xe2'), std::string::npos) << err_out.text;
  EXPECT_TRUE(err_out.text.ends_with("last read: '\"assets\": \\xe2'\n")) << err_out.text;
}

TEST_F(UpdateCommandTest, InstallsTheNewRelease) {
  EXPECT_EQ(Run({}), kExitOK);
  EXPECT_EQ(out.text, "Update complete: 1.4.0 → v1.5.0\n");
  EXPECT_EQ(err_out.text, "");
  EXPECT_EQ(ReadText(Path(kCurrent)), "new executable");
  // The replaced executable is kept; --rollback depends on it.
  EXPECT_EQ(ReadText(Path(kPrev)), "old executable");
  EXPECT_EQ(systemctl->Calls(), std::vector<RunnerCall>{kRestart});
  // The order is part of the check: listing, archive, checksums, signature. The archive's name
  // carries the version without the v of the tag.
  EXPECT_EQ(host.Targets(),
            (std::vector<std::string>{"/latest", "/download/quorlet_1.5.0_linux_amd64.tar.gz",
                                      "/download/checksums.txt", "/download/checksums.txt.minisig"}));
}

TEST_F(UpdateCommandTest, SameOrOlderReleaseIsNotDownloaded) {
  host.Publish(MakeTestRelease("v1.4.0", "new executable"));
  EXPECT_EQ(Run({}), kExitOK);
  // An install prints the release's tag, v1.4.0, where --check prints the running version, 1.4.0.
  EXPECT_EQ(out.text, "Already up to date (v1.4.0).\n");

  host.Publish(MakeTestRelease("v1.3.9", "new executable"));
  EXPECT_EQ(Run({}), kExitFailure);
  EXPECT_EQ(err_out.text,
            "Downgrades are not supported: current 1.4.0, target v1.3.9. Use `quorlet update "
            "--rollback` to restore the previous version.\n");
  // One listing for each of the two runs: the versions are compared before any asset is fetched.
  EXPECT_EQ(host.Targets(), (std::vector<std::string>{"/latest", "/latest"}));
  EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
  EXPECT_TRUE(systemctl->Calls().empty());
}

TEST_F(UpdateCommandTest, FailedHealthCheckRollsBack) {
  // %w keeps ErrPostUpdateAuth findable in the error, and RunInstall chooses the rolled-back
  // message by it.
  probe->wait_error =
      base::Errorf("%w: no central auth_ok within 1m0s", node::update::ErrPostUpdateAuth);
  EXPECT_EQ(Run({}), kExitFailure);
  // The phrase about the failed check appears twice because the probe's error already holds it and
  // the updater puts it in front again.
  EXPECT_EQ(err_out.text,
            "The new version failed the auth_ok check within 60 seconds. Restored the previous "
            "version (1.4.0): update: post-update auth_ok check failed: update: post-update "
            "auth_ok check failed: no central auth_ok within 1m0s (restore: ok, restart after "
            "restore: ok)\n");
  EXPECT_EQ(ReadText(Path(kCurrent)), "old executable");
  // One restart for the new executable and a second after the old one was restored.
  EXPECT_EQ(systemctl->Calls(), (std::vector<RunnerCall>{kRestart, kRestart}));
}

TEST_F(UpdateCommandTest, OtherFailuresAreReportedAsSuch) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string want;
    // The default fits the cases that end with the old executable in place; a case names another
    // text when the restore fails.
    std::string current = "old executable";  // the executable left in place
  };
  const Case cases[] = {
      {"bad signature",
       [&] {
         TestRelease release = MakeTestRelease("v1.5.0", "new executable");
         // Changes the signed bytes but no checksum line, so the signature check is what fails.
         release.checksums += "\n";
         host.Publish(release);
       },
       "Update failed: update: minisign signature verification failed\n"},
      {"restart fails",
       [&] { systemctl->On("systemctl", RunnerReply{.output = "failed", .exit_code = 1}); },
       "Update failed: restart services: systemctl restart: command systemctl [restart "
       "quorlet-exec.service quorlet-net.service] failed: exit status 1 (output: \"failed\") "
       "(restore: ok, restart after restore: ok)\n"},
      {"restore fails",
       [&] {
         probe->wait_error =
             base::Errorf("%w: no central auth_ok within 1m0s", node::update::ErrPostUpdateAuth);
         // Takes away the kept executable while the health check runs. The restore then has
         // nothing to put back, the new executable stays, and the message must not claim a
         // restored version.
         probe->on_wait = [&] { std::filesystem::remove(Path(kPrev)); };
       },
       "Update failed: update: post-update auth_ok check failed: update: post-update auth_ok "
       "check failed: no central auth_ok within 1m0s (restore: update: no previous binary to "
       "restore, restart after restore: ok)\n",
       "new executable"},
      {"binary of another release",
       [&] { version_runner->reported = "quorlet version v1.4.0\n"; },
       "Update failed: install new binary: update: new binary reports version \"v1.4.0\", not "
       "v1.5.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may leave the new executable in place, so the old one is written again for each.
    WriteText(Path(kCurrent), "old executable", 0755);
    // The reply set for systemctl needs no reset below: it serves one call. In that case the first
    // restart fails and the restart after the restore succeeds.
    c.arrange();
    EXPECT_EQ(Run({}), kExitFailure);
    EXPECT_EQ(err_out.text, c.want);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(ReadText(Path(kCurrent)), c.current);
    // Back to a release that installs.
    host.Publish(MakeTestRelease("v1.5.0", "new executable"));
    // The probe and the runner are shared by all cases; an error left here would make the next
    // case fail for the wrong reason.
    probe->wait_error.reset();
    probe->on_wait = nullptr;
    version_runner->reported = "quorlet version v1.5.0\n";
  }
}

TEST_F(UpdateCommandTest, RollbackPutsThePreviousBack) {
  // The fixture writes the current executable but no previous one.
  EXPECT_EQ(Run({"--rollback"}), kExitFailure);
  EXPECT_EQ(err_out.text, "No previous version (quorlet.prev) to restore.\n");
  // With nothing restored the services are left running as they are.
  EXPECT_TRUE(systemctl->Calls().empty());

  WriteText(Path(kPrev), "previous executable", 0755);
  EXPECT_EQ(Run({"--rollback"}), kExitOK);
  EXPECT_EQ(out.text, "Restored the previous version and restarted the services.\n");
  EXPECT_EQ(ReadText(Path(kCurrent)), "previous executable");
  EXPECT_EQ(systemctl->Calls(), std::vector<RunnerCall>{kRestart});

  // The restart fails this time, not the restore: the error shows that an executable to restore
  // was still there after the first rollback.
  systemctl->On("systemctl", RunnerReply{.exit_code = 1});
  EXPECT_EQ(Run({"--rollback"}), kExitFailure);
  EXPECT_EQ(err_out.text,
            "Rollback failed: restart services after rollback: systemctl restart: command "
            "systemctl [restart quorlet-exec.service quorlet-net.service] failed: exit status 1 "
            "(output: \"\")\n");
  // A rollback works from the kept file and asks the release host for nothing, in all three runs.
  EXPECT_TRUE(host.Targets().empty());
}

// Through the dispatcher: the command is part of this build.
TEST(UpdateDispatch, UpdateIsDispatched) {
  testing::CommandHarness cli;
  // The exclusive flags end the command at its first check, before root is asked for, so the
  // result is the same for any user and nothing is fetched.
  HandlerResult result = cli.Run({"update", "--check", "--rollback"});
  EXPECT_EQ(result.code, kExitUsage);
  // The usage text is already printed, so the handler passes no error on to the dispatcher.
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(cli.Err(), "Usage: quorlet update [--check] [--rollback]\n");
}

}  // namespace
}  // namespace quorlet::cmd
