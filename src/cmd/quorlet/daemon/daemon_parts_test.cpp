// The small pieces of the daemons' start-up: paths, the service account,
// the closer list, the state directory and the exec trust copy's workspace.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "cmd/quorlet/daemon/closers.h"
#include "cmd/quorlet/daemon_paths.h"
#include "cmd/quorlet/daemon/exec_daemon.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "cmd/quorlet/daemon/signals.h"
#include "node/audit/files.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::cmd {
namespace {

namespace fs = std::filesystem;
using trust::testing::ByDevice;
using trust::testing::ChainBuilder;
using trust::testing::TestKey;

// lstat looks at a symbolic link itself and not at its target. The mask also keeps the setuid,
// setgid and sticky bits, and -1 cannot equal any real mode.
int ModeBits(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST(DaemonPaths, TheSystemsPathsAndTheirReRooting) {
  const DaemonPaths paths = DefaultDaemonPaths();
  EXPECT_EQ(paths.node_key, "/var/lib/quorlet/node.key");
  EXPECT_EQ(paths.net_state, "/var/lib/quorlet/net/state.json");
  EXPECT_EQ(paths.net_trust, "/var/lib/quorlet/net/trust.jsonl");
  EXPECT_EQ(paths.exec_dir, "/var/lib/quorlet/exec");
  EXPECT_EQ(paths.audit_dir, "/var/lib/quorlet/exec/audit");
  EXPECT_EQ(paths.metrics_dir, "/var/lib/quorlet/exec/metrics");
  EXPECT_EQ(paths.runtime_dir, "/run/quorlet");
  EXPECT_EQ(paths.socket, "/run/quorlet/exec.sock");

  // The given root is put in front of every path, including those under /run, so a test's daemon
  // stays inside its own directory.
  const DaemonPaths moved = DaemonPathsUnder("/tmp/t");
  EXPECT_EQ(moved.node_key, "/tmp/t/var/lib/quorlet/node.key");
  EXPECT_EQ(moved.metrics_dir, "/tmp/t/var/lib/quorlet/exec/metrics");
  EXPECT_EQ(moved.socket, "/tmp/t/run/quorlet/exec.sock");
}

TEST(ServiceUser, LooksTheAccountUp) {
  auto root = LookupServiceUser("root");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);

  auto missing = LookupServiceUser("quorlet-no-such-user");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "lookup service user quorlet-no-such-user: unknown user quorlet-no-such-user");
}

// The string is declared outside the block because the closers refer to it, and the last one runs
// only when the block ends.
TEST(Closers, RunLastFirstAndOnce) {
  std::string order;
  {
    Closers closers;
    closers.Add([&] { order += "exec "; });
    closers.Add([&] { order += "audit "; });
    closers.Add([&] { order += "metrics "; });
    closers.Run();
    EXPECT_EQ(order, "metrics audit exec ");
    // The list can still be used after a run. This closer is not run by hand, so only the
    // destructor can add "late".
    closers.Add([&] { order += "late "; });
  }
  // The destructor runs only what was added after the last run.
  EXPECT_EQ(order, "metrics audit exec late ");
}

class StateParentTest : public ::testing::Test {
 protected:
  // None of these directory levels exists in a new temporary directory, so a test either has them
  // created by the code it checks or makes them itself.
  std::string Parent() const { return dir_.Join("var/lib/quorlet"); }
  std::string ExecDir() const { return Parent() + "/exec"; }
  base::testing::TempDir dir_;
};

TEST_F(StateParentTest, CreatedWithMode0755UnderAnyUmask) {
  // A umask of 077 would reduce a plain mkdir with 0755 to 0700. The mask belongs to the whole
  // process, so the old one is put back before the first assertion can leave the test.
  const mode_t old = ::umask(077);
  base::Status made = EnsureStateParent(ExecDir());
  ::umask(old);
  ASSERT_TRUE(made.has_value()) << made.error().Text();
  EXPECT_EQ(ModeBits(Parent()), 0755);
  // Only the parent is made; the directory named in the call is left for others to create.
  EXPECT_FALSE(fs::exists(ExecDir()));
}

// Modes that already contain all of 0755, such as 0775 and 0757, stay as they are. Any other
// becomes exactly 0755: 01700 loses its sticky bit, so the missing bits are not merely added to
// the old mode.
TEST_F(StateParentTest, WidensAnExistingDirectory) {
  struct Case {
    int before;
    int after;
  } cases[] = {
      {0700, 0755}, {0750, 0755}, {0711, 0755}, {0755, 0755}, {0775, 0775}, {0757, 0757},
      {0740, 0755}, {01700, 0755},
  };
  fs::create_directories(Parent());
  for (const auto& c : cases) {
    // Sets the starting mode afresh for each case, since they all share one directory and the case
    // before has changed it.
    ASSERT_EQ(::chmod(Parent().c_str(), c.before), 0);
    base::Status done = EnsureStateParent(ExecDir());
    ASSERT_TRUE(done.has_value()) << c.before;
    EXPECT_EQ(ModeBits(Parent()), c.after) << std::oct << c.before;
  }
}

TEST_F(StateParentTest, RefusesWhatIsNoDirectory) {
  fs::create_directories(dir_.Join("var/lib"));
  std::ofstream(Parent()) << "x";
  base::Status file = EnsureStateParent(ExecDir());
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().Text(), Parent() + " is not a directory");

  // The file has to go before a link can take its name. The link leads to a real directory, so a
  // check that followed links would wrongly accept it.
  fs::remove(Parent());
  fs::create_directories(dir_.Join("elsewhere"));
  fs::create_directory_symlink(dir_.Join("elsewhere"), Parent());
  base::Status link = EnsureStateParent(ExecDir());
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().Text(), Parent() + " is not a directory");
}

class PinnedWorkspaceTest : public ::testing::Test {
 protected:
  // Builds a short but real trust chain, a genesis entry and one added node, so that the first
  // line names the workspace and more lines follow it.
  void SetUp() override {
    auto files = node::audit::OpenFiles(dir_.Join("exec"));
    ASSERT_TRUE(files.has_value());
    files_ = std::move(*files);
    root_ = TestKey::FromLabel("root");
    chain_.Genesis(root_, TestKey::FromLabel("recovery"));
    chain_.AddNode(ByDevice(root_), TestKey::FromLabel("node"));
  }
  void Store(const std::string& content) {
    ASSERT_TRUE(files_->WriteAtomic(base::Context(), "trust.jsonl", content).has_value());
  }

  // Declared before the store and so destroyed after it, which keeps the directory in place for as
  // long as the store is open.
  base::testing::TempDir dir_;
  std::unique_ptr<node::audit::Files> files_;
  TestKey root_;
  ChainBuilder chain_{"ws_pinned"};
};

// The whole chain, its first line without a newline, and the first line followed by junk all give
// the same workspace, so later lines are not checked here.
TEST_F(PinnedWorkspaceTest, TheFirstLinesWorkspace) {
  for (const std::string& content :
       {chain_.File(), chain_.Lines()[0], chain_.Lines()[0] + "\nnot a line\n"}) {
    Store(content);
    auto ws = PinnedWorkspace(base::Context(), *files_);
    ASSERT_TRUE(ws.has_value()) << content;
    EXPECT_EQ(*ws, "ws_pinned");
  }
}

// In the last case a complete chain follows a bad first line. It still fails, so the search does
// not move on to a later line.
TEST_F(PinnedWorkspaceTest, NoWorkspace) {
  for (const std::string& content : {std::string(), std::string("\n"), std::string("{}\n"),
                                     "not json\n" + chain_.File()}) {
    Store(content);
    auto ws = PinnedWorkspace(base::Context(), *files_);
    ASSERT_FALSE(ws.has_value()) << content;
    EXPECT_EQ(ws.error().Text(), "daemon exec: trust copy has no workspace");
  }
  // A store without the file reads as empty.
  base::testing::TempDir other;
  auto empty = node::audit::OpenFiles(other.Join("exec"));
  ASSERT_TRUE(empty.has_value());
  auto ws = PinnedWorkspace(base::Context(), **empty);
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error().Text(), "daemon exec: trust copy has no workspace");
}

TEST_F(PinnedWorkspaceTest, ReadFailure) {
  // The store refuses a file with another mode.
  Store(chain_.File());
  // The content is a valid chain, so the changed mode alone causes the failure. It must be
  // reported as a read error and not as a copy without a workspace.
  ASSERT_EQ(::chmod(dir_.Join("exec/trust.jsonl").c_str(), 0644), 0);
  auto ws = PinnedWorkspace(base::Context(), *files_);
  ASSERT_FALSE(ws.has_value());
  EXPECT_EQ(ws.error().Text(), "daemon exec: read trust copy: trust_storage");
}

// In a child of its own, so that no other thread of the test runner can
// take the signals.
TEST(SignalWatchDeathTest, FirstSignalCancelsAndLaterOnesAreAbsorbed) {
  // The "fast" style forks the child and runs the statement there directly, without starting the
  // test program again.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Exit codes 10, 11 and 12 tell which step failed in the child. By default SIGTERM or SIGINT
  // would kill the process, which does not count as an exit with code 0, so reaching the last line
  // proves that the later signals were absorbed, even the one sent after the watch was gone.
  EXPECT_EXIT(
      {
        auto watch = SignalWatch::Start(base::Context());
        if (!watch) std::_Exit(10);
        if ((*watch)->Context().Done()) std::_Exit(11);
        ::kill(::getpid(), SIGTERM);
        base::Status waited = base::WaitFd((*watch)->Context(), -1, 0);
        if (waited || !(*watch)->Context().Done()) std::_Exit(12);
        // During shutdown, then after the watch has stopped.
        ::kill(::getpid(), SIGINT);
        ::kill(::getpid(), SIGTERM);
        watch->reset();
        ::kill(::getpid(), SIGTERM);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorlet::cmd
