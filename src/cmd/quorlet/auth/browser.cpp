#include "cmd/quorlet/auth/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "node/platform/look_path.h"

extern char** environ;

namespace quorlet::cmd {
namespace {

int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// The watcher, in a forked process of its own: only calls that are safe
// after a fork. It starts the program, waits until the limit passes or the
// context's descriptor (on kWakeSlot) turns readable, and then kills it;
// the kill meets at most an unreaped zombie when the program ended early.
[[noreturn]] void Watch(const char* path, char* const argv[], int wake_fd, int64_t limit_ms) {
  constexpr int kWakeSlot = 3;
  if (wake_fd >= 0 && wake_fd != kWakeSlot) {
    if (::dup2(wake_fd, kWakeSlot) < 0) ::_exit(1);
    wake_fd = kWakeSlot;
  }
  // Nothing of the command line's descriptors is held while watching.
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) ::_exit(1);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
  ::close_range(wake_fd >= 0 ? kWakeSlot + 1 : kWakeSlot, ~0U, 0);

  const int64_t deadline = MonotonicMs() + limit_ms;
  pid_t child = ::fork();
  if (child < 0) ::_exit(1);
  if (child == 0) {
    if (wake_fd >= 0) ::close(wake_fd);
    ::execve(path, argv, environ);
    ::_exit(127);
  }
  pollfd wake{.fd = wake_fd, .events = POLLIN, .revents = 0};
  for (int64_t left = limit_ms; left > 0; left = deadline - MonotonicMs()) {
    int ready = ::poll(&wake, wake_fd >= 0 ? 1 : 0, static_cast<int>(left));
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) break;
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

}  // namespace

bool IsWebLink(std::string_view url) {
  auto starts = [url](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

void OpenBrowser(const base::Context& ctx, std::string_view url, const std::string& program,
                 base::Duration limit) {
  if (ctx.Done() || !IsWebLink(url) || url.find('\0') != std::string_view::npos) return;
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = node::platform::LookPath(
        program, node::platform::SearchPath(::geteuid(), std::getenv("PATH")));
    if (!found) return;
    path = *found;
  }
  // Everything the forked processes use is made before the fork.
  std::string arg0 = program;
  std::string arg1(url);
  std::vector<char*> argv = {arg0.data(), arg1.data(), nullptr};
  const int wake_fd = ctx.WakeFd();
  const int64_t limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();

  // The first child forks the watcher and ends at once, so the watcher is
  // nobody's child here and this process only waits for that first end.
  pid_t first = ::fork();
  if (first < 0) return;
  if (first == 0) {
    pid_t watcher = ::fork();
    if (watcher == 0) Watch(path.c_str(), argv.data(), wake_fd, limit_ms);
    ::_exit(0);
  }
  while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace quorlet::cmd
