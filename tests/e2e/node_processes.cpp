/*
 * Runs the two daemons as child processes and, when the run is traced or closes are to be read
 * late, puts a tap process at the execution daemon's socket path. A delay has to be set before
 * StartExec, which hands it to the tap on its command line. Children are ended through the one
 * Stop helper, which gathers their standard error in ended_stderr_ so that failure messages can
 * still show it afterwards.
 */
#include "tests/e2e/node_processes.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cmd/quorlet/testing/daemon_host.h"
#include "tests/e2e/trace.h"

namespace quorlet::e2e {

namespace {

namespace fs = std::filesystem;

constexpr auto kStopLimit = std::chrono::seconds(20);

}  // namespace

NodeProcesses::NodeProcesses(Workspace& workspace, cmd::ServiceUser user,
                             std::string release_url, std::string executable)
    : workspace_(workspace),
      user_(user),
      release_url_(std::move(release_url)),
      executable_(std::move(executable)) {}

// The network daemon goes first, as its unit follows the execution daemon's.
NodeProcesses::~NodeProcesses() {
  Stop(net_);
  Stop(exec_);
  Stop(tap_);
}

std::vector<std::string> NodeProcesses::Env() const {
  return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C", "QUORLET_TEST_ROOT=" + workspace_.Root(),
          "QUORLET_TEST_RELEASE_URL=" + release_url_,
          "QUORLET_TEST_SERVICE_UID=" + std::to_string(user_.uid),
          "QUORLET_TEST_SERVICE_GID=" + std::to_string(user_.gid)};
}

bool NodeProcesses::StartExec() {
  exec_ = std::make_unique<cmd::testing::ChildProcess>(
      std::vector<std::string>{executable_, "daemon", "exec"}, Env());
  // Only an accepted connection shows the daemon serves: a file at the
  // socket's path may be one an unclean stop left, over which it refuses
  // to start.
  const std::string socket = workspace_.Paths().socket;
  // A daemon that exits ends the wait as well, so Running is asked once more to tell that from an
  // accepted connection.
  if (!cmd::testing::WaitUntil(
          [&] { return !exec_->Running() || cmd::testing::HangsUpOnRoot(socket); }) ||
      !exec_->Running()) {
    return false;
  }
  // Session-open times are whole seconds and must not precede the daemon's
  // start: devices sign from the next second on.
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()));
  // With no trace and no delay the daemon keeps its own socket and that is success; a delay of 100
  // ms needs the tap even in an untraced run.
  return (!TraceOn() && close_delay_ == std::chrono::milliseconds(0)) || StartTap();
}

bool NodeProcesses::StartTap() {
  Stop(tap_);
  const std::string socket = workspace_.Paths().socket;
  const std::string daemon_socket = socket + ".daemon";
  std::error_code ec;
  // A listening Unix socket stays reachable under its new name, which frees the old path for the
  // tap.
  fs::rename(socket, daemon_socket, ec);
  if (ec) return false;
  // The PID is spelled out because /proc/self would mean the tap itself, not this process and its
  // standard output.
  const std::string trace =
      TraceOn() ? "/proc/" + std::to_string(::getpid()) + "/fd/1" : "/dev/null";
  tap_ = std::make_unique<cmd::testing::ChildProcess>(
      std::vector<std::string>{QUORLET_E2E_SOCKET_TAP, socket, daemon_socket,
                               std::to_string(user_.uid), std::to_string(user_.gid), trace,
                               std::to_string(close_delay_.count())},
      Env());
  // The tap's exit also ends the wait, and then counts as a failed start.
  return cmd::testing::WaitUntil(
             [&] { return tap_->Stderr().find("ready\n") != std::string::npos || !tap_->Running(); }) &&
         tap_->Running();
}

void NodeProcesses::StartNet() {
  net_ = std::make_unique<cmd::testing::ChildProcess>(
      std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(user_.uid),
                               "--regid=" + std::to_string(user_.gid), "--init-groups",
                               executable_, "daemon", "net"},
      Env());
}

bool NodeProcesses::Stop(std::unique_ptr<cmd::testing::ChildProcess>& child) {
  // A child never started or already stopped counts as success, so the destructor may follow
  // StopExec and StopNet.
  if (!child) return true;
  if (child->Running()) child->Signal(SIGTERM);
  const std::optional<int> status = child->Wait(kStopLimit);
  // The child's output goes with the object, so it is saved before the reset.
  ended_stderr_ += child->Stderr();
  child.reset();
  // An empty status compares unequal to 0, so a missing exit status gives false like a nonzero
  // one.
  return status == 0;
}

bool NodeProcesses::StopExec() {
  const bool stopped = Stop(exec_);
  // The tap's own result does not count towards the daemon's.
  Stop(tap_);
  return stopped;
}
bool NodeProcesses::StopNet() { return Stop(net_); }

std::string NodeProcesses::Stderr() {
  std::string out = ended_stderr_;
  if (exec_) out += "exec: " + exec_->Stderr();
  if (net_) out += "net: " + net_->Stderr();
  return out;
}

}  // namespace quorlet::e2e
