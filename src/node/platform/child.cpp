#include "node/platform/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fd.h"
#include "base/format.h"
#include "base/fs.h"
#include "node/platform/look_path.h"

extern char** environ;

namespace quorlet::node::platform {

namespace {

// A pipe end at 3 or above, so that placing it on 1 and 2 in the child
// never meets a descriptor that already sits there.
base::Result<base::UniqueFd> AboveStdio(base::UniqueFd fd) {
  if (fd.Get() > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return base::Fail(base::Errorf("pipe: %w", base::Error::Errno(errno)));
  return base::UniqueFd(moved);
}

struct OutputPipe {
  base::UniqueFd read_end;
  base::UniqueFd write_end;
};

base::Result<OutputPipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return base::Fail(base::Errorf("pipe: %w", base::Error::Errno(errno)));
  }
  Q_ASSIGN_OR_RETURN(auto read_end, AboveStdio(base::UniqueFd(fds[0])));
  Q_ASSIGN_OR_RETURN(auto write_end, AboveStdio(base::UniqueFd(fds[1])));
  return OutputPipe{std::move(read_end), std::move(write_end)};
}

base::Status WaitStatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::Ok();
    return base::Fail(ExitStatusError(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return base::Fail(SignalError(WTERMSIG(status)));
  return base::Fail(base::Error("exit status unknown"));
}

// posix_spawn keeps its attribute objects only for the call.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // input_fd -1: standard input is /dev/null.
  int Prepare(int output_fd, int input_fd, bool stdout_only) {
    if (int rc = input_fd >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, input_fd,
                                                                    STDIN_FILENO)
                               : ::posix_spawn_file_actions_addopen(
                                     &actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
      return rc;
    }
    if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, output_fd, STDOUT_FILENO)) {
      return rc;
    }
    if (int rc = stdout_only ? ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO,
                                                                  "/dev/null", O_WRONLY, 0)
                             : ::posix_spawn_file_actions_adddup2(&actions_, output_fd,
                                                                  STDERR_FILENO)) {
      return rc;
    }
    // Its own process group, so that cancellation reaches its children; a
    // clean signal state, whatever this process blocks or ignores.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = ::posix_spawnattr_setpgroup(&attr_, 0)) return rc;
    if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none)) return rc;
    if (int rc = ::posix_spawnattr_setsigdefault(&attr_, &all)) return rc;
    return ::posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// A descriptor that becomes readable when the child ends, without reaping
// it; invalid where the kernel offers none.
base::UniqueFd OpenPidFd(pid_t pid) {
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  return base::UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

pid_t Reap(pid_t pid, int* status) {
  pid_t got;
  do {
    got = ::waitpid(pid, status, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The child's standard input: an anonymous in-memory file holding `input`,
// read from its start, so the bytes never touch a disk and no writer has to
// keep pace with the child.
base::Result<base::UniqueFd> InputFile(std::string_view input) {
  base::UniqueFd fd(::memfd_create("quorlet-input", MFD_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::Errorf("memfd: %w", base::Error::Errno(errno)));
  if (int err = base::WriteAll(fd.Get(), base::AsBytes(input)); err != 0) {
    return base::Fail(base::Errorf("write input: %w", base::Error::Errno(err)));
  }
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) {
    return base::Fail(base::Errorf("seek input: %w", base::Error::Errno(errno)));
  }
  // Above the standard descriptors, as the pipe's ends are.
  return AboveStdio(std::move(fd));
}

// Milliseconds left until `deadline` for poll, rounded up; -1 without one.
int PollTimeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

}  // namespace

base::Error ExitStatusError(int code) {
  return base::Error::Code(kExitStatusDomain, "exit status " + std::to_string(code));
}

base::Error SignalError(int signo) {
  const char* name = ::strsignal(signo);
  std::string text = name != nullptr ? name : "signal " + std::to_string(signo);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return base::Error("signal: " + text);
}

base::Status RunChild(const base::Context& ctx, std::string_view name,
                      const std::vector<std::string>& args, const OutputSink& sink,
                      const ChildOptions& options) {
  Q_TRY(ctx.Err());
  std::string path(name);
  if (name.find('/') == std::string_view::npos) {
    Q_ASSIGN_OR_RETURN(path, LookPath(name, SearchPath(::geteuid(), std::getenv("PATH"))));
  }
  bool nul = HasNul(path);
  for (const auto& arg : args) nul = nul || HasNul(arg);
  if (nul) return base::Fail(base::PathError("fork/exec", path, EINVAL));

  std::string arg0(name);
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(arg0.data());
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Q_ASSIGN_OR_RETURN(OutputPipe pipe, MakePipe());
  base::UniqueFd input;
  if (options.input) {
    Q_ASSIGN_OR_RETURN(input, InputFile(*options.input));
  }
  SpawnSetup setup;
  pid_t pid = -1;
  int rc = setup.Prepare(pipe.write_end.Get(), input.Get(), options.stdout_only);
  if (rc == 0) rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(),
                                  environ);
  if (rc != 0) return base::Fail(base::PathError("fork/exec", path, rc));
  pipe.write_end.Reset();
  input.Reset();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.limit) deadline = std::chrono::steady_clock::now() + *options.limit;

  base::UniqueFd pid_fd = OpenPidFd(pid);
  bool exited = false;
  bool killed = false;
  std::optional<base::Error> sink_error;
  std::optional<base::Error> poll_error;
  std::array<char, 32 * 1024> buffer;
  // One read from the pipe into the sink; the pipe is closed at its end or
  // when the sink takes no more.
  // Gives the number of bytes read.
  auto read_chunk = [&]() -> size_t {
    ssize_t n;
    do {
      n = ::read(pipe.read_end.Get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return 0;
    if (n <= 0) {
      pipe.read_end.Reset();
      return 0;
    }
    if (auto written = sink(std::string_view(buffer.data(), static_cast<size_t>(n)));
        !written) {
      // Nobody takes the output any more: the child sees a closed pipe.
      sink_error = written.error();
      pipe.read_end.Reset();
    }
    return static_cast<size_t>(n);
  };
  bool limit_passed = false;
  while (pipe.read_end.Valid() || (pid_fd.Valid() && !exited)) {
    limit_passed = deadline && PollTimeout(deadline) == 0;
    if (ctx.Done() || limit_passed) {
      ::kill(-pid, SIGKILL);
      killed = true;
      // What was written before the kill is kept; nothing waits for a
      // writer outside the group.
      int pending = 0;
      if (pipe.read_end.Valid() && ::ioctl(pipe.read_end.Get(), FIONREAD, &pending) == 0) {
        for (size_t left = static_cast<size_t>(pending); left > 0 && pipe.read_end.Valid();) {
          const size_t n = read_chunk();
          if (n == 0) break;
          left -= std::min(left, n);
        }
      }
      break;
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    int pipe_slot = -1, pid_slot = -1;
    if (pipe.read_end.Valid()) {
      pipe_slot = static_cast<int>(count);
      fds[count++] = {pipe.read_end.Get(), POLLIN, 0};
    }
    if (pid_fd.Valid() && !exited) {
      pid_slot = static_cast<int>(count);
      fds[count++] = {pid_fd.Get(), POLLIN, 0};
    }
    if (ctx.WakeFd() >= 0) fds[count++] = {ctx.WakeFd(), POLLIN, 0};
    if (::poll(fds.data(), count, PollTimeout(deadline)) < 0) {
      if (errno == EINTR) continue;
      poll_error = base::Errorf("poll: %w", base::Error::Errno(errno));
      ::kill(-pid, SIGKILL);
      break;
    }
    if (pid_slot >= 0 && fds[pid_slot].revents != 0) exited = true;
    if (pipe_slot >= 0 && fds[pipe_slot].revents != 0) read_chunk();
  }
  // The child is reaped only now, so its process group cannot have been
  // reused when it was killed above.
  int status = 0;
  if (Reap(pid, &status) < 0) {
    return base::Fail(base::Errorf("wait: %w", base::Error::Errno(errno)));
  }
  if (poll_error) return base::Fail(*poll_error);
  if (killed && limit_passed) return base::Fail(base::kDeadlineExceeded);
  auto result = WaitStatusError(status);
  if (!result) return result;
  // Ended in the moment it was killed: the run was still cut short.
  if (killed) return ctx.Err();
  if (sink_error) return base::Fail(*sink_error);
  return base::Ok();
}

}  // namespace quorlet::node::platform
