// Both daemons as the real executable, on a node laid out under a test
// root that the test seam points them at: their start-up refusals, the
// exec socket they serve, the relay the network daemon reaches, and
// SIGTERM as a clean end.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "cmd/quorlet/exit_codes.h"
#include "cmd/quorlet/testing/child_process.h"
#include "cmd/quorlet/testing/daemon_host.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "node/metrics/file_date.h"
#include "node/net/ws/testing/test_relay.h"

namespace quorlet::cmd {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::DaemonHost;
using testing::HangsUpOnRoot;
using testing::ModeOf;

constexpr char kUsage[] = "usage: quorlet daemon exec|net (run by the systemd units)";

std::vector<std::string> Env(const std::string& root) {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "QUORLET_TEST_ROOT=" + root};
}

std::vector<std::string> Quorlet(std::vector<std::string> args,
                                 std::vector<std::string> as = {}) {
  as.push_back(QUORLET_ROOTED_EXECUTABLE);
  as.insert(as.end(), args.begin(), args.end());
  return as;
}

std::vector<std::string> AsUser(uid_t uid, gid_t gid) {
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
          "--init-groups"};
}

struct Ended {
  int status;
  std::string err;
};

Ended RunToEnd(const std::vector<std::string>& argv, const std::string& root) {
  ChildProcess child(argv, Env(root));
  std::optional<int> status = child.Wait();
  EXPECT_TRUE(status.has_value());
  return {status.value_or(-1), child.Stderr()};
}

class DaemonProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemons' tests prepare a host as root";
    ASSERT_TRUE(testing::EnsureServiceAccount());
    user_ = *DefaultServiceUser();
  }
  ServiceUser user_{};
};

TEST_F(DaemonProcessTest, UsageErrors) {
  base::testing::TempDir root;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"daemon"}, {"daemon", "NET"}, {"daemon", "net", "extra"},
        {"daemon", "exec", "--debug"}, {"daemon", "exec", "x"}}) {
    Ended ended = RunToEnd(Quorlet(args), root.Path());
    EXPECT_EQ(ended.status, kExitUsage) << args.back();
    EXPECT_EQ(ended.err, std::string(kUsage) + "\n") << args.back();
  }
}

TEST_F(DaemonProcessTest, ExecRefusesANonRootUserBeforeTouchingFiles) {
  base::testing::TempDir root;
  fs::permissions(root.Path(), fs::perms::all);
  Ended ended = RunToEnd(Quorlet({"daemon", "exec"}, AsUser(65534, 65534)), root.Path());
  EXPECT_EQ(ended.status, kExitUsage);
  EXPECT_EQ(ended.err, "this command must run as root. Use: sudo quorlet daemon exec\n");
  EXPECT_TRUE(fs::is_empty(root.Path()));
}

TEST_F(DaemonProcessTest, ExecWithoutItsRuntimeDirectory) {
  DaemonHost host;
  host.Enrol();
  fs::remove(host.Paths().runtime_dir);
  Ended ended = RunToEnd(Quorlet({"daemon", "exec"}), host.Root());
  EXPECT_EQ(ended.status, kExitFailure);
  const std::string dir = host.Paths().runtime_dir;
  EXPECT_EQ(ended.err, "daemon exec: " + dir +
                           ": ipc: runtime directory must be a real root-owned directory with "
                           "mode 0750: lstat " + dir + ": no such file or directory\n");
}

// The socket an unclean stop left: every start fails with the cause and
// the way out, and the file is the operator's to remove.
TEST_F(DaemonProcessTest, ExecOverALeftoverSocket) {
  DaemonHost host;
  host.Enrol();
  const std::string socket = host.Paths().socket;
  {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socket.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket.data(), socket.size());
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  }
  for (int start = 0; start < 2; ++start) {
    Ended ended = RunToEnd(Quorlet({"daemon", "exec"}), host.Root());
    EXPECT_EQ(ended.status, kExitFailure);
    EXPECT_EQ(ended.err, "daemon exec: listen " + socket +
                             ": trust_storage: bind: address already in use (a file is already "
                             "at " + socket + "; if no execution daemon is running, remove it)\n");
    EXPECT_TRUE(fs::is_socket(socket));
  }
  // Removed, the next start serves.
  ASSERT_TRUE(fs::remove(socket));
  ChildProcess exec(Quorlet({"daemon", "exec"}), Env(host.Root()));
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(socket) || !exec.Running(); }));
  EXPECT_TRUE(exec.Running()) << exec.Stderr();
  exec.Signal(SIGTERM);
  EXPECT_EQ(exec.Wait(), kExitOK) << exec.Stderr();
}

TEST_F(DaemonProcessTest, StartUpRefusals) {
  const auto fixed = [](std::string text) {
    return [text](const DaemonHost&) { return text; };
  };
  const auto grow_key = [](DaemonHost& h) {
    ASSERT_EQ(::truncate(h.Paths().node_key.c_str(), off_t{64} << 30), 0);
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::function<void(DaemonHost&)> prepare;
    std::function<std::string(const DaemonHost&)> want;
  } cases[] = {
      {"exec copy starting at sequence 1", {"daemon", "exec"},
       [](DaemonHost& h) { h.WriteExecTrust(h.Chain().Lines()[1] + "\n"); },
       fixed("daemon exec: no enrolled trust copy (run `quorlet auth login`): trust_storage\n")},
      // Grown by the service account far past any memory: an error, not a signal.
      {"exec: node key grown to 64 GiB", {"daemon", "exec"}, grow_key,
       [](const DaemonHost& h) {
         return "daemon exec: node key: read node key file: read " + h.Paths().node_key +
                ": file too large\n";
       }},
      {"net: node key grown to 64 GiB", {"daemon", "net"}, grow_key,
       [](const DaemonHost& h) {
         return "daemon net: node key: read node key file: read " + h.Paths().node_key +
                ": file too large\n";
       }},
      {"truncated net copy", {"daemon", "net"},
       [](DaemonHost& h) { h.WriteNetTrust(h.Chain().Lines()[0]); },
       fixed("daemon net: trust copy is empty or truncated\n")},
      {"state of another node", {"daemon", "net"},
       [](DaemonHost& h) {
         node::net::State state = h.State();
         state.node_id = trust::testing::TestKey::FromLabel("another").node_id;
         h.WriteState(state);
       },
       fixed("daemon net: state does not belong to this node key\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DaemonHost host;
    host.Enrol();
    c.prepare(host);
    if (HasFatalFailure()) return;
    Ended ended = RunToEnd(Quorlet(c.args), host.Root());
    EXPECT_EQ(ended.status, kExitFailure);
    EXPECT_EQ(ended.err, c.want(host));
  }
}

TEST_F(DaemonProcessTest, BothDaemonsServeAndEndCleanlyOnSIGTERM) {
  auto relay = node::net::testing::TestRelay::Start({});
  ASSERT_TRUE(relay.has_value()) << relay.error().Text();
  DaemonHost host;
  host.Enrol({(*relay)->URL()});
  host.GiveNetFiles(user_.uid, user_.gid);
  const DaemonPaths& paths = host.Paths();

  ChildProcess exec(Quorlet({"daemon", "exec"}), Env(host.Root()));
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(paths.socket) || !exec.Running(); }));
  ASSERT_TRUE(exec.Running()) << exec.Stderr();
  // It serves the service account only. Its accept loop runs once the
  // socket has its owner and mode: the socket file exists a moment earlier.
  EXPECT_TRUE(HangsUpOnRoot(paths.socket));
  const testing::FileMode socket = ModeOf(paths.socket);
  EXPECT_EQ(socket.mode, 0660);
  EXPECT_EQ(socket.uid, 0);
  EXPECT_EQ(socket.gid, static_cast<long>(user_.gid));

  ChildProcess net(Quorlet({"daemon", "net"}, AsUser(user_.uid, user_.gid)), Env(host.Root()));
  auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
  auto peer = (*relay)->Accept(ctx);
  cancel();
  ASSERT_TRUE(peer.has_value()) << peer.error().Text() << "\n" << net.Stderr();
  EXPECT_EQ((*peer)->Request().target, "/v1/node");
  ASSERT_TRUE(net.Running()) << net.Stderr();

  // A relay reads on, and so answers the daemon's closing handshake.
  auto [read_ctx, stop_reading] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
  std::thread reader([&, read_ctx = read_ctx] {
    while ((*peer)->Read(read_ctx)) {
    }
  });
  net.Signal(SIGTERM);
  EXPECT_EQ(net.Wait(), kExitOK) << net.Stderr();
  reader.join();
  stop_reading();
  // Whatever the network daemon logged is one JSON object per line.
  std::istringstream lines(net.Stderr());
  for (std::string line; std::getline(lines, line);) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(json.is_object() && json.contains("msg")) << line;
  }

  // A second signal during the shutdown does not cut it short.
  exec.Signal(SIGTERM);
  exec.Signal(SIGTERM);
  EXPECT_EQ(exec.Wait(), kExitOK) << exec.Stderr();
  EXPECT_EQ(exec.Stderr(), "");
  EXPECT_FALSE(fs::exists(paths.socket));
}

TEST_F(DaemonProcessTest, SIGINTEndsTheNetworkDaemonWhileItRetries) {
  // No relay listens: the daemon keeps backing off until the signal.
  DaemonHost host;
  host.Enrol({"ws://127.0.0.1:1/v1/node"});
  host.GiveNetFiles(user_.uid, user_.gid);
  ChildProcess net(Quorlet({"daemon", "net"}, AsUser(user_.uid, user_.gid)), Env(host.Root()));
  ASSERT_TRUE(testing::WaitUntil([&] { return !net.Stderr().empty() || !net.Running(); }));
  ASSERT_TRUE(net.Running()) << net.Stderr();
  net.Signal(SIGINT);
  EXPECT_EQ(net.Wait(), kExitOK) << net.Stderr();
}

// Under a unit whose output goes to the journal: the execution daemon's
// start-up failure is an error, and the network daemon's JSON lines carry
// the priority of their level, its dial failures warnings.
TEST_F(DaemonProcessTest, OnTheJournalStreamLinesCarryTheirPriority) {
  DaemonHost refused;
  refused.Enrol();
  refused.WriteExecTrust(refused.Chain().Lines()[1] + "\n");
  ChildProcess exec(Quorlet({"daemon", "exec"}), Env(refused.Root()), /*journal=*/true);
  EXPECT_EQ(exec.Wait(), kExitFailure);
  EXPECT_EQ(exec.Stderr(),
            "<3>daemon exec: no enrolled trust copy (run `quorlet auth login`): trust_storage\n");

  DaemonHost host;
  host.Enrol({"ws://127.0.0.1:1/v1/node"});
  host.GiveNetFiles(user_.uid, user_.gid);
  ChildProcess net(Quorlet({"daemon", "net"}, AsUser(user_.uid, user_.gid)), Env(host.Root()),
                   /*journal=*/true);
  ASSERT_TRUE(testing::WaitUntil([&] { return !net.Stderr().empty() || !net.Running(); }));
  net.Signal(SIGINT);
  EXPECT_EQ(net.Wait(), kExitOK) << net.Stderr();
  const std::map<std::string, std::string> priorities = {
      {"ERROR", "<3>"}, {"WARN", "<4>"}, {"INFO", "<6>"}, {"DEBUG", "<7>"}};
  std::istringstream lines(net.Stderr());
  int warnings = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t end = line.find('>');
    ASSERT_NE(end, std::string::npos) << line;
    const auto json = nlohmann::json::parse(line.substr(end + 1), nullptr, false);
    ASSERT_TRUE(json.is_object() && json.contains("level")) << line;
    const std::string level = json["level"];
    const auto priority = priorities.find(level);
    ASSERT_NE(priority, priorities.end()) << line;
    EXPECT_EQ(line.substr(0, end + 1), priority->second) << line;
    if (level == "WARN" && json.value("stage", "") == "dial") ++warnings;
  }
  EXPECT_GE(warnings, 1) << net.Stderr();
}

// An expired metrics day file that the rotation at start-up cannot delete:
// the execution daemon's one warning, with the file and the cause, on its
// standard error, here the journal's stream, so at priority 4. The daemon
// runs without the power to override file permissions, so that its
// read-only metrics directory holds the file.
TEST_F(DaemonProcessTest, ExecWarnsOfAnExpiredMetricsFileItCannotDelete) {
  DaemonHost host;
  host.Enrol();
  const DaemonPaths& paths = host.Paths();
  const base::WallTime now = base::SystemClock().Now();
  const auto file_of = [&](int days_back) {
    return node::metrics::DayOf(now - std::chrono::hours(24 * days_back)) + ".cbor.zst";
  };
  ASSERT_TRUE(fs::create_directories(paths.metrics_dir));
  // Eight days before today on record: the retention reaches past them.
  for (int back = 1; back <= 8; ++back) std::ofstream(paths.metrics_dir + "/" + file_of(back));
  const std::string expired = file_of(30);
  const std::string expired_path = paths.metrics_dir + "/" + expired;
  std::ofstream(expired_path).put('x');
  fs::permissions(paths.metrics_dir, fs::perms::owner_read | fs::perms::owner_exec);

  ChildProcess exec(
      Quorlet({"daemon", "exec"}, {"/usr/bin/setpriv", "--bounding-set=-dac_override"}),
      Env(host.Root()), /*journal=*/true);
  ASSERT_TRUE(testing::WaitUntil([&] { return fs::exists(paths.socket) || !exec.Running(); }));
  ASSERT_TRUE(exec.Running()) << exec.Stderr();
  exec.Signal(SIGTERM);
  EXPECT_EQ(exec.Wait(), kExitOK) << exec.Stderr();
  EXPECT_TRUE(fs::exists(expired_path));

  const std::string err = exec.Stderr();
  ASSERT_TRUE(err.starts_with("<4>") && err.ends_with("\n") && err.find('\n') == err.size() - 1)
      << err;
  const auto json = nlohmann::json::parse(err.substr(3), nullptr, false);
  ASSERT_TRUE(json.is_object()) << err;
  EXPECT_EQ(json.value("level", ""), "WARN") << err;
  EXPECT_EQ(json.value("msg", ""), "metrics: failed to delete expired file") << err;
  EXPECT_EQ(json.value("file", ""), expired) << err;
  EXPECT_EQ(json.value("err", ""), "remove " + expired_path + ": permission denied") << err;
}

}  // namespace
}  // namespace quorlet::cmd
