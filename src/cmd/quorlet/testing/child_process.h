// A child process for the daemon tests: the executable started with its
// own environment, its standard error kept, signalled and awaited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorlet::cmd::testing {

class ChildProcess {
 public:
  // Runs argv[0] (a path) with exactly `env`; standard input and output
  // are /dev/null, standard error is kept. With `journal`, JOURNAL_STREAM
  // names the kept standard error, as for a unit that logs to the journal.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool journal = false);
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signo) const;
  // The exit status (or 128 + the signal) once it has ended; none when it
  // still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool Running();
  // Everything written to standard error so far.
  std::string Stderr();

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
  std::string stderr_;
  std::optional<int> status_;
};

// Checks `ready` every few milliseconds until it holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorlet::cmd::testing
