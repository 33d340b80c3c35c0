#include "node/term/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "base/fd.h"

namespace quorlet::node::term {
namespace {

// Everything the child needs, made before fork: between fork and exec the
// child may only make async-signal-safe calls, so it must not allocate.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* dir;
  uid_t uid;
  gid_t gid;
  bool set_groups;
  const gid_t* groups;
  size_t group_count;
  int tty_fd;    // above 2, close-on-exec
  int error_fd;  // above 2, close-on-exec: the errno of a failed step
  struct sigaction default_action;
  sigset_t empty_mask;
};

[[noreturn]] void ChildFail(const ChildPlan& plan) {
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(plan.error_fd, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void RunChild(const ChildPlan& plan) {
  for (int signo = 1; signo < NSIG; ++signo) {
    // The C library's own signals refuse a change; nothing else is in use.
    if (signo != SIGKILL && signo != SIGSTOP) ::sigaction(signo, &plan.default_action, nullptr);
  }
  if (::setsid() < 0) ChildFail(plan);
  if (::ioctl(plan.tty_fd, TIOCSCTTY, 0) != 0) ChildFail(plan);
  // Raw calls: the C library's wrappers coordinate every thread of the
  // parent, which the child no longer has.
  if (plan.set_groups && ::syscall(SYS_setgroups, plan.group_count, plan.groups) != 0) {
    ChildFail(plan);
  }
  if (::syscall(SYS_setgid, plan.gid) != 0) ChildFail(plan);
  if (::syscall(SYS_setuid, plan.uid) != 0) ChildFail(plan);
  if (::chdir(plan.dir) != 0) ChildFail(plan);
  for (int target = 0; target <= 2; ++target) {
    if (::dup2(plan.tty_fd, target) < 0) ChildFail(plan);
  }
  // The daemon's sockets must not reach the shell: keep only the error
  // pipe, which closes itself on exec.
  if (plan.error_fd > 3 && ::close_range(3, static_cast<unsigned>(plan.error_fd) - 1, 0) != 0) {
    ChildFail(plan);
  }
  if (::close_range(static_cast<unsigned>(plan.error_fd) + 1, UINT_MAX, 0) != 0) ChildFail(plan);
  if (::sigprocmask(SIG_SETMASK, &plan.empty_mask, nullptr) != 0) ChildFail(plan);
  ::execve(plan.path, plan.argv, plan.envp);
  ChildFail(plan);
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Null-terminated pointers into `texts`, which must outlive them.
std::vector<char*> PointerArray(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The child overwrites descriptors 0 to 2, so what it keeps must lie above.
base::Result<base::UniqueFd> DupAboveStdio(int fd) {
  base::UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!dup.Valid()) return base::Fail(base::Error::Errno(errno));
  return dup;
}

}  // namespace

void Reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

base::Result<pid_t> Spawn(SpawnRequest request) {
  bool bad_text = HasNul(request.path) || HasNul(request.dir);
  for (const auto& text : request.argv) bad_text = bad_text || HasNul(text);
  for (const auto& text : request.env) bad_text = bad_text || HasNul(text);
  if (bad_text) return base::Fail(base::Error::Errno(EINVAL));

  std::vector<char*> argv = PointerArray(request.argv);
  std::vector<char*> envp = PointerArray(request.env);
  std::vector<gid_t> groups;
  if (request.groups) groups.assign(request.groups->begin(), request.groups->end());

  Q_ASSIGN_OR_RETURN(base::UniqueFd tty, DupAboveStdio(request.tty_fd));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Fail(base::Error::Errno(errno));
  base::UniqueFd error_read(pipe_fds[0]);
  base::UniqueFd error_write_low(pipe_fds[1]);
  Q_ASSIGN_OR_RETURN(base::UniqueFd error_write, DupAboveStdio(error_write_low.Get()));
  error_write_low.Reset();

  ChildPlan plan{};
  plan.path = request.path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.dir = request.dir.c_str();
  plan.uid = request.uid;
  plan.gid = request.gid;
  plan.set_groups = request.groups.has_value();
  plan.groups = groups.data();
  plan.group_count = groups.size();
  plan.tty_fd = tty.Get();
  plan.error_fd = error_write.Get();
  plan.default_action.sa_handler = SIG_DFL;
  sigemptyset(&plan.default_action.sa_mask);
  sigemptyset(&plan.empty_mask);

  // With every signal blocked, none of the daemon's handlers can run in the
  // child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) RunChild(plan);
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return base::Fail(base::Error::Errno(fork_errno));

  tty.Reset();
  error_write.Reset();
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(error_read.Get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return pid;
  if (n != static_cast<ssize_t>(sizeof child_errno)) {
    ::kill(pid, SIGKILL);
    child_errno = EIO;
  }
  Reap(pid);
  return base::Fail(base::Error::Errno(child_errno));
}

}  // namespace quorlet::node::term
