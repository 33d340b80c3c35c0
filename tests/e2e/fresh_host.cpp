/*
 * Lays out a bare host under the workspace's root and takes it through enrolment to a node in step
 * with the relay. SetUp installs the executable and starts the console, Enrol runs the login
 * through Cli, and StartEnrolled starts the daemons and logs the node in over link_, which
 * EnrolledSession then uses. The node's keys are read back from the file the login wrote, so these
 * steps have to run in that order.
 */
#include "tests/e2e/fresh_host.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmd/quorlet/testing/recording_runner.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/paths/resolve_under.h"
#include "tests/e2e/node_files.h"
#include "tests/e2e/relay_auth.h"
#include "tests/e2e/trace.h"
#include "trust/entry.h"

namespace quorlet::e2e {

namespace fs = std::filesystem;
namespace platform = node::platform;

void FreshHostTest::SetUp() {
  E2ETest::SetUp();
  // A skip or a fatal failure in the base SetUp returns from that function alone. Going on would
  // use the relay and the release listing, which may not have been made.
  if (IsSkipped() || HasFatalFailure()) return;
  // The directories every host has, open to all as there.
  for (std::string_view dir : {"/etc/systemd/system", "/run", "/usr/local/bin", "/usr/local/lib",
                               "/var/lib"}) {
    fs::create_directories(Path(dir));
    // Climbs from the deepest directory while the path is longer than the root's: under "/tmp/w"
    // it sets system, systemd and etc, then stops at "/tmp/w" itself. The modes are set explicitly
    // because create_directories obeys the umask, and with 077 the service user could not pass
    // through.
    for (fs::path at = Path(dir); at.string().size() > workspace_.Root().size();
         at = at.parent_path()) {
      fs::permissions(at, fs::perms(0755));
    }
  }
  // Root's copy, which only root may replace, whoever owns the build's own
  // and wherever it lies; the directories down from the test's root are
  // root's too.
  executable_ = Path(platform::kInstalledExecutable);
  fs::copy_file(QUORLET_INSTALLED_EXECUTABLE, executable_);
  fs::permissions(executable_, fs::perms(0755));
  std::ofstream(Path(platform::kMachineIDPath)) << "0123456789abcdef0123456789abcdef\n";
  // Made after the copy, because it is given the path in executable_.
  node_ = std::make_unique<NodeProcesses>(workspace_, user_, releases_->ListingURL(), executable_);
  console_ = FakeConsole::Start({.chain = &workspace_.Host().Chain(),
                                 .root = workspace_.Host().RootKey(),
                                 .central_addrs = {relay_->URL()},
                                 .waiting_polls = WaitingPolls()});
  ASSERT_NE(console_, nullptr);
}

std::string FreshHostTest::Path(std::string_view host_path) const {
  return platform::ResolveUnder(workspace_.Root(), host_path);
}

std::string FreshHostTest::Recorded() const {
  return ReadFile(workspace_.Root() + "/" + std::string(cmd::testing::kHostCommandsFile));
}

CommandRun FreshHostTest::Cli(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> env = node_->Env();
  env.push_back("QUORLET_CENTRAL_URL=" + console_->URL());
  // The record grows with each command, so its size before the run marks where this run's lines
  // begin.
  const size_t recorded = Recorded().size();
  CommandRun run = RunCommand(executable_, args, env, input);
  // What the command would have run on a real host.
  std::istringstream lines(Recorded().substr(recorded));
  for (std::string line; std::getline(lines, line);) Trace("cli", "host", line);
  return run;
}

void FreshHostTest::Enrol() {
  const CommandRun login = Cli({"auth", "login", "--name", "web1"});
  ASSERT_EQ(login.code, 0) << login.output;
  ASSERT_NE(login.output.find("registered. Server name: web1\n"), std::string::npos)
      << login.output;
  // The message is evaluated only when the check fails, so front is not called on an empty list.
  ASSERT_TRUE(console_->Faults().empty()) << console_->Faults().front();
}

void FreshHostTest::StartEnrolled() {
  // systemd makes the exec unit's runtime directory before its start.
  if (!fs::exists(Path(platform::kRuntimeDir))) workspace_.Host().MakeRuntimeDir();
  // The execution daemon must be up before the network daemon starts, and the relay has a
  // connection to accept only after that.
  ASSERT_TRUE(node_->StartExec()) << node_->Stderr();
  node_->StartNet();
  link_ = AcceptNode();
  ASSERT_NE(link_, nullptr);
  // The approval added lines to the chain, so the head is hashed now, from the last line, and not
  // taken from before the enrolment.
  auto head = trust::Hash(workspace_.Lines().back());
  ASSERT_TRUE(head.has_value());
  ASSERT_TRUE(AuthenticateNode(*link_, EnrolledKeys(), *head));
  ASSERT_TRUE(AwaitStatus(false)) << node_->Stderr();
}

node::net::NodeKeys FreshHostTest::EnrolledKeys() const {
  auto keys = node::net::LoadNodeKeys(Path(platform::kNodeKeyPath));
  EXPECT_TRUE(keys.has_value()) << keys.error().Text();
  // ASSERT cannot be used in a function that returns a value, so a failed load is recorded above
  // and empty keys are returned.
  return keys.value_or(node::net::NodeKeys{});
}

std::unique_ptr<DeviceSession> FreshHostTest::EnrolledSession() {
  const node::net::NodeKeys keys = EnrolledKeys();
  return std::make_unique<DeviceSession>(*link_, workspace_.Device(), keys.node_id,
                                         keys.public_x25519);
}

}  // namespace quorlet::e2e
