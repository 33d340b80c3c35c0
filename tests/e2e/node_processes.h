// Both daemons of a test host as real processes of the test build: the
// execution daemon as root, the network daemon as the service account,
// checking for releases at the test's loopback URL. Whatever still runs is
// killed when this ends.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cmd/quorlet/daemon/service_user.h"
#include "cmd/quorlet/testing/child_process.h"
#include "tests/e2e/workspace.h"

namespace quorlet::e2e {

class NodeProcesses {
 public:
  // The daemons run `executable`, a build of quorlet-rooted.
  NodeProcesses(Workspace& workspace, cmd::ServiceUser user, std::string release_url,
                std::string executable);
  ~NodeProcesses();

  // Starts the execution daemon and waits until it accepts on its socket;
  // false when it ended first or did not accept in time. A traced run, or
  // one with delayed closes, puts the socket tap in the socket's place.
  bool StartExec();
  // From the next StartExec on, the execution daemon reads each close of a
  // connection by the network daemon `delay` late.
  void DelayExecCloses(std::chrono::milliseconds delay) { close_delay_ = delay; }
  void StartNet();
  // SIGTERM and a bounded wait; false when it did not end with 0.
  bool StopExec();
  bool StopNet();

  cmd::testing::ChildProcess& Net() { return *net_; }
  pid_t ExecPid() const { return exec_ ? exec_->Pid() : -1; }
  // Both daemons' standard error, for failure messages.
  std::string Stderr();
  // The environment of the test host's processes.
  std::vector<std::string> Env() const;

 private:
  bool StartTap();
  bool Stop(std::unique_ptr<cmd::testing::ChildProcess>& child);

  Workspace& workspace_;
  cmd::ServiceUser user_;
  std::string release_url_;
  std::string executable_;
  std::chrono::milliseconds close_delay_{0};
  std::unique_ptr<cmd::testing::ChildProcess> exec_;
  std::unique_ptr<cmd::testing::ChildProcess> tap_;
  std::unique_ptr<cmd::testing::ChildProcess> net_;
  std::string ended_stderr_;  // of daemons already stopped
};

}  // namespace quorlet::e2e
