/*
 * Connects a shell's terminal file and process group to the Process interface. Reads go to the
 * live file until FinishOutput sets output_ended_; after that they are served from a tail that is
 * drained once and handed out under tail_mu_. Signals and liveness checks address the whole group
 * through the negated pid_, while Wait reaps only the shell itself.
 */
#include "node/term/linux_process.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "node/term/code.h"
#include "node/term/drain.h"
#include "node/term/signal_name.h"

namespace quorlet::node::term {

base::Status LinuxProcess::Close() { return file_->Close(); }

base::Result<size_t> LinuxProcess::Read(std::span<uint8_t> buffer) {
  if (!output_ended_.load()) {
    auto n = file_->Read(buffer);
    // An empty or failed read counts only while the output has not ended. If FinishOutput ran
    // during the read, the result may be just the interruption, so the tail is served instead.
    if ((n && *n > 0) || !output_ended_.load()) {
      if (!n && base::FindErrno(n.error()) == EIO) return size_t{0};
      return n;
    }
  }
  return DrainRead(buffer);
}

void LinuxProcess::FinishOutput() {
  // The flag goes first, so a Read woken by StopReads already sees it and turns to the drain.
  output_ended_.store(true);
  file_->StopReads();
}

base::Result<size_t> LinuxProcess::DrainRead(std::span<uint8_t> buffer) {
  std::call_once(drain_once_, [this] {
    base::Bytes tail = DrainOutput([this](std::span<uint8_t> b) { return file_->ReadNow(b); });
    std::lock_guard lock(tail_mu_);
    tail_ = std::move(tail);
  });
  std::lock_guard lock(tail_mu_);
  // With a 10-byte tail and a 4-byte buffer, calls give 4, 4, 2 and then 0, the end.
  size_t n = std::min(buffer.size(), tail_.size() - tail_pos_);
  std::memcpy(buffer.data(), tail_.data() + tail_pos_, n);
  tail_pos_ += n;
  if (tail_pos_ == tail_.size()) {
    tail_ = {};
    tail_pos_ = 0;
  }
  return n;
}

base::Result<size_t> LinuxProcess::Write(base::ByteView data) { return file_->Write(data); }

base::Status LinuxProcess::Resize(Size size) {
  if (!size.Valid()) return base::Fail(kErrTermSize);
  winsize ws{size.rows, size.cols, 0, 0};
  auto set = file_->With([&](int fd) -> base::Status {
    if (::ioctl(fd, TIOCSWINSZ, &ws) != 0) return base::Fail(base::Error::Errno(errno));
    return base::Ok();
  });
  if (!set) return base::Fail(kErrTermResize);
  return base::Ok();
}

base::Status LinuxProcess::Signal(const term::Signal& name) {
  int signo = 0;
  if (name == kSigHup) {
    signo = SIGHUP;
  } else if (name == kSigKill) {
    signo = SIGKILL;
  } else {
    return base::Fail(kErrTermSignal);
  }
  // ESRCH means the group is already gone, which counts as success.
  if (::kill(-pid_, signo) != 0 && errno != ESRCH) return base::Fail(kErrTermSignal);
  return base::Ok();
}

// Signal 0 delivers nothing and only probes; EPERM still proves that a member exists.
bool LinuxProcess::GroupAlive() { return ::kill(-pid_, 0) == 0 || errno == EPERM; }

Exit LinuxProcess::Wait() {
  std::call_once(wait_once_, [this] {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    // exit_ then keeps its defaults: code -1 and no signal.
    if (got < 0) return;
    if (WIFEXITED(status)) exit_.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) exit_.signal = SignalName(WTERMSIG(status));
  });
  return exit_;
}

}  // namespace quorlet::node::term
