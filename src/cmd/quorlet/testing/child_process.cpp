/*
 * Starts a child with its standard error on a pipe and learns about its output and end by polling.
 * Running() does the central work: it drains the pipe, then tries to reap the child without
 * blocking. Wait() repeats that through WaitUntil, and the destructor relies on Wait() to reap
 * after SIGKILL. status_ is filled once, at the reap, and from then on stands for "ended".
 */
#include "cmd/quorlet/testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "base/testing/journal_stream.h"

namespace quorlet::cmd::testing {

namespace {

// The result points into `texts`, so those strings must outlive it and stay unchanged. The closing
// null marks the end of argv and envp for the spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, bool journal) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> args = argv, envs = env;
  if (journal) envs.push_back("JOURNAL_STREAM=" + base::testing::JournalStreamOf(fds[1]));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copy on descriptor 2 lacks close-on-exec, so it survives the exec while both original pipe
  // descriptors close.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  // A clean signal mask and dispositions, whatever the test runner has.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags the mask and the default set stored above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> arg_ptrs = Pointers(args), env_ptrs = Pointers(envs);
  // Needs at least one argument; args[0] is used as a path, with no PATH search.
  if (::posix_spawn(&pid_, args[0].c_str(), &actions, &attr, arg_ptrs.data(), env_ptrs.data()) !=
      0) {
    std::abort();
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  // Made non-blocking, so that Stderr() returns what is there instead of waiting for the child.
  stderr_fd_ = fds[0];
  ::fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  ::close(stderr_fd_);
}

void ChildProcess::Signal(int signo) const { ::kill(pid_, signo); }

bool ChildProcess::Running() {
  // Keeps the pipe from filling while the child runs.
  (void)Stderr();
  // Must come before waitpid: for a child already reaped that call fails, which the next check
  // would take for still running.
  if (status_) return false;
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
  // A child ended by SIGKILL (9) gives 128 + 9 = 137.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return false;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  WaitUntil([this] { return !Running(); }, limit);
  return status_;
}

std::string ChildProcess::Stderr() {
  char buf[4096];
  // Ends both on an empty pipe (-1) and at end of file (0); stderr_ keeps what earlier calls read.
  for (ssize_t n; (n = ::read(stderr_fd_, buf, sizeof buf)) > 0;) {
    stderr_.append(buf, static_cast<size_t>(n));
  }
  return stderr_;
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so even a zero limit tests it once.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quorlet::cmd::testing
