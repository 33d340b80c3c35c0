/*
 * Takes the stop signals from a signalfd on a thread of its own and answers them by cancelling a
 * context derived from the parent. Start blocks the signals before it opens the descriptor, since
 * an unblocked one would still get its default action and end the process.
 */
#include "cmd/quorlet/daemon/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>

#include "base/format.h"

namespace quorlet::cmd {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

base::Result<std::unique_ptr<SignalWatch>> SignalWatch::Start(const base::Context& parent) {
  const sigset_t set = StopSignals();
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return base::Fail(base::Errorf("block signals: %w", base::Error::Errno(rc)));
  }
  base::UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.Valid()) return base::Fail(base::Errorf("signalfd: %w", base::Error::Errno(errno)));
  return std::unique_ptr<SignalWatch>(new SignalWatch(parent, std::move(fd)));
}

SignalWatch::SignalWatch(const base::Context& parent, base::UniqueFd signal_fd)
    : signal_fd_(std::move(signal_fd)) {
  std::tie(ctx_, cancel_) = base::WithCancel(parent);
  // Derived from a fresh context, not from the parent, so a cancelled parent leaves the thread
  // taking signals until the destructor calls stop_.
  std::tie(stop_ctx_, stop_) = base::WithCancel(base::Context());
  thread_ = std::thread([this] { Wait(); });
}

SignalWatch::~SignalWatch() {
  stop_();
  thread_.join();
  cancel_();
}

void SignalWatch::Wait() {
  while (base::WaitFd(stop_ctx_, signal_fd_.Get(), POLLIN)) {
    signalfd_siginfo info;
    // Reads until the queue is empty; the non-blocking descriptor then fails the read and control
    // returns to WaitFd.
    while (::read(signal_fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      cancel_();
    }
  }
}

}  // namespace quorlet::cmd
