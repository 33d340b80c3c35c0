// Self-update across real processes: the installed test build (stripped
// like a release, which may hold at most 32 MiB) updates to a
// newer release of itself from the loopback release host, the harness
// restarts the daemons when the recorded restart appears, the new network
// daemon's sync passes the health probe; a rollback restores the previous
// bytes, and a spoiled release changes nothing.
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "cmd/quorlet/testing/child_process.h"
#include "cmd/quorlet/testing/recording_runner.h"
#include "node/update/archive.h"
#include "node/update/testing/test_release.h"
#include "tests/e2e/answers.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/node_files.h"
#include "version/version.h"

namespace quorlet::e2e {
namespace {

namespace fs = std::filesystem;
using node::update::testing::MakeTestRelease;

// Held with its closing newline, so only a complete recorded line naming both units in this order
// counts.
constexpr char kRestart[] = "systemctl restart quorlet-exec.service quorlet-net.service\n";

// Resumes one character past the start of each match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
size_t Count(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class UpdateTest : public E2ETest {
 protected:
  void SetUp() override {
    E2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Checked before anything is copied or started, so an oversized build skips the test instead
    // of failing it.
    if (fs::file_size(QUORLET_NEXT_EXECUTABLE) > node::update::kMaxBinaryBytes) {
      GTEST_SKIP() << "this build's executable is larger than a release may be (sanitizers)";
    }
    // Installed as enrolment leaves it: the daemons run the installed file.
    executable_ = workspace_.Root() + "/usr/local/bin/quorlet";
    // The update replaces the file it runs from, so each test works on its own copy inside the
    // workspace and the built executables stay as they were. copy_file does not create parent
    // directories, hence this step first.
    fs::create_directories(fs::path(executable_).parent_path());
    fs::copy_file(QUORLET_INSTALLED_EXECUTABLE, executable_);
    current_ = ReadFile(executable_);
    next_ = ReadFile(QUORLET_NEXT_EXECUTABLE);
    // With empty contents the byte comparisons in the tests would prove nothing.
    ASSERT_FALSE(current_.empty());
    ASSERT_FALSE(next_.empty());
    ASSERT_NO_FATAL_FAILURE(StartNode());
    ASSERT_NO_FATAL_FAILURE(ConnectNode());
    ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();
  }

  std::string Recorded() {
    return ReadFile(workspace_.Root() + "/" + std::string(cmd::testing::kHostCommandsFile));
  }

  // Runs whatever executable_ holds at that moment: after a successful update, the rollback is
  // carried out by the newer build. The added variable supplies the public key for the test
  // releases.
  CommandRun Update(const std::vector<std::string>& args) {
    std::vector<std::string> env = node_->Env();
    env.push_back("QUORLET_TEST_RELEASE_KEY=" + node::update::testing::TestPublicKey());
    return RunCommand(executable_, args, env);
  }

  // As systemd would on the recorded restart: both daemons stop and start
  // again from the installed file, and the node logs in anew.
  void RestartOnRecord(size_t restarts, std::string_view version) {
    // `restarts` is a running total, since the record keeps earlier commands: 1 after the update,
    // 2 after the rollback.
    ASSERT_TRUE(cmd::testing::WaitUntil([&] { return Count(Recorded(), kRestart) >= restarts; },
                                        std::chrono::seconds(60)))
        << Recorded();
    // Stopping the network daemon is what ends the link, so the old link is awaited and dropped
    // before ConnectNode sets up the next one. The exec daemon stops last and starts first.
    ASSERT_TRUE(node_->StopNet()) << node_->Stderr();
    ASSERT_TRUE(link_->AwaitEnd());
    link_.reset();
    ASSERT_TRUE(node_->StopExec()) << node_->Stderr();
    ASSERT_TRUE(node_->StartExec()) << node_->Stderr();
    node_->StartNet();
    ASSERT_NO_FATAL_FAILURE(ConnectNode(version));
  }

  // Asks the running daemon, not the file on disk. A session that does not open, a missing reply
  // or a missing result gives "", which fails the caller's comparison.
  std::string NodeVersion() {
    auto session = NewSession();
    if (!session->Open()) return "";
    std::optional<wire::TransportMessage> res = session->Call(1, "node.info");
    const wire::Value* result = res ? ResultOf(*res, 1) : nullptr;
    return result == nullptr ? "" : TextOf(*result, "version");
  }

  std::string current_;
  std::string next_;
};

TEST_F(UpdateTest, SpoiledReleasesChangeNothing) {
  struct Case {
    std::string name;
    node::update::testing::TestRelease release;
    std::string failure;
  };
  // One bit is flipped after the release was built, so its checksum still describes the intact
  // archive. The second case is consistent in itself and therefore gets past the checksum, to be
  // stopped by the version the unpacked binary reports.
  node::update::testing::TestRelease flipped = MakeTestRelease(QUORLET_NEXT_RELEASE, next_);
  flipped.archive[flipped.archive.size() / 2] ^= 0x01;
  std::vector<Case> cases = {
      {"flipped byte", flipped, "Update failed: update: sha256 checksum mismatch\n"},
      {"older archive under a newer tag", MakeTestRelease(QUORLET_NEXT_RELEASE, current_),
       base::Format("Update failed: install new binary: update: new binary reports version %q, "
                    "not %s\n",
                    version::ReleaseVersion(), QUORLET_NEXT_RELEASE)},
  };
  // Both cases run against the same installation, so each must leave the old bytes in place for
  // the next.
  for (Case& c : cases) {
    releases_->Serve(c.release);
    const CommandRun run = Update({"update"});
    EXPECT_EQ(run.code, 1) << c.name << "\n" << run.output;
    EXPECT_EQ(run.output, c.failure) << c.name;
    EXPECT_EQ(ReadFile(executable_), current_) << c.name;
    EXPECT_EQ(Count(Recorded(), "systemctl restart"), 0u) << c.name << "\n" << Recorded();
  }
  // The daemons were not restarted, so the original process must still be answering.
  EXPECT_EQ(NodeVersion(), version::ReleaseVersion());
}

TEST_F(UpdateTest, UpdatesPassesTheHealthProbeAndRollsBack) {
  releases_->Serve(MakeTestRelease(QUORLET_NEXT_RELEASE, next_));
  CommandRun run;
  // The command waits for the restarted daemon to pass the health probe, so it needs its own
  // thread while this one does the restart.
  std::thread update([&] { run = Update({"update"}); });
  // Not wrapped in ASSERT_NO_FATAL_FAILURE: returning here would destroy a joinable thread and
  // terminate the process. `run` is read only after the join.
  RestartOnRecord(1, QUORLET_NEXT_RELEASE);
  update.join();
  ASSERT_EQ(run.code, 0) << run.output << "\n" << node_->Stderr();
  EXPECT_EQ(run.output, base::Format("Update complete: %s → %s\n", version::ReleaseVersion(),
                                     QUORLET_NEXT_RELEASE));
  EXPECT_EQ(ReadFile(executable_), next_);
  EXPECT_EQ(ReadFile(workspace_.Root() + "/usr/local/lib/quorlet/quorlet.prev"), current_);
  EXPECT_EQ(NodeVersion(), QUORLET_NEXT_RELEASE);

  // Rollback returns without waiting for the daemons, so it runs inline and the restart follows.
  run = Update({"update", "--rollback"});
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output, "Restored the previous version and restarted the services.\n");
  EXPECT_EQ(ReadFile(executable_), current_);
  ASSERT_NO_FATAL_FAILURE(RestartOnRecord(2, version::ReleaseVersion()));
  EXPECT_EQ(NodeVersion(), version::ReleaseVersion());
  // RestartOnRecord accepts more restarts than asked for; this pins the exact number.
  EXPECT_EQ(Count(Recorded(), kRestart), 2u) << Recorded();
}

}  // namespace
}  // namespace quorlet::e2e
