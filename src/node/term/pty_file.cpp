/*
 * Turns a non-blocking descriptor into one that blocks but can be interrupted. Read and Write try
 * the system call first and poll only when it would block, together with eventfds that Close and
 * StopReads make readable. Every operation holds a Use, which counts it under the mutex, and Close
 * waits for that count to reach zero before it closes the descriptor.
 */
#include "node/term/pty_file.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace quorlet::node::term {
namespace {

// Nobody reads the counter back, so one write wakes all present and later waiters.
void Wake(int eventfd) {
  uint64_t one = 1;
  // A full counter is still readable, so a failed write changes nothing.
  [[maybe_unused]] ssize_t n = ::write(eventfd, &one, sizeof one);
}

}  // namespace

base::Result<std::unique_ptr<PtyFile>> PtyFile::Open(base::UniqueFd fd) {
  base::UniqueFd closed_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!closed_wake.Valid()) return base::Fail(base::Error::Errno(errno));
  base::UniqueFd reads_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!reads_wake.Valid()) return base::Fail(base::Error::Errno(errno));
  return std::unique_ptr<PtyFile>(
      new PtyFile(std::move(fd), std::move(closed_wake), std::move(reads_wake)));
}

PtyFile::PtyFile(base::UniqueFd fd, base::UniqueFd closed_wake, base::UniqueFd reads_wake)
    : fd_(std::move(fd)), closed_wake_(std::move(closed_wake)), reads_wake_(std::move(reads_wake)) {}

PtyFile::Use::Use(PtyFile& file) : file_(file) {
  std::lock_guard lock(file_.mu_);
  entered_ = !file_.closed_;
  if (entered_) ++file_.users_;
}

PtyFile::Use::~Use() {
  // A Use that came after Close was never counted, so it must not lower the count.
  if (!entered_) return;
  std::lock_guard lock(file_.mu_);
  if (--file_.users_ == 0) file_.idle_.notify_all();
}

base::Status PtyFile::CheckOpen(bool reading) {
  std::lock_guard lock(mu_);
  if (closed_) return base::Fail(kErrFileClosed);
  if (reading && reads_stopped_) return base::Fail(kErrReadsStopped);
  return base::Ok();
}

base::Status PtyFile::WaitReady(short events, bool reading) {
  pollfd fds[3] = {{fd_.Get(), events, 0},
                   {closed_wake_.Get(), POLLIN, 0},
                   {reads_wake_.Get(), POLLIN, 0}};
  for (;;) {
    // Writers poll just the first two entries, so StopReads does not disturb them.
    int rc = ::poll(fds, reading ? 3 : 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return base::Fail(base::Error::Errno(errno));
    // Checked before readiness, so a close wins even if data is waiting. An error or hang-up on
    // the descriptor itself gives Ok, and the next read or write reports it.
    if (fds[1].revents != 0) return base::Fail(kErrFileClosed);
    if (reading && fds[2].revents != 0) return base::Fail(kErrReadsStopped);
    return base::Ok();
  }
}

base::Result<size_t> PtyFile::Read(std::span<uint8_t> buffer) {
  // Taken before the check: if Close starts right after CheckOpen, the descriptor stays open until
  // this Use ends.
  Use use(*this);
  for (;;) {
    Q_TRY(CheckOpen(true));
    ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return base::Fail(base::Error::Errno(errno));
    Q_TRY(WaitReady(POLLIN, true));
  }
}

base::Result<size_t> PtyFile::ReadNow(std::span<uint8_t> buffer) {
  // Goes around CheckOpen, so it still reads after StopReads; without data it fails with EAGAIN.
  return With([&](int fd) -> base::Result<size_t> {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return base::Fail(base::Error::Errno(errno));
    return static_cast<size_t>(n);
  });
}

base::Result<size_t> PtyFile::Write(base::ByteView data) {
  Use use(*this);
  for (;;) {
    Q_TRY(CheckOpen(false));
    ssize_t n = ::write(fd_.Get(), data.data(), data.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return base::Fail(base::Error::Errno(errno));
    Q_TRY(WaitReady(POLLOUT, false));
  }
}

void PtyFile::StopReads() {
  std::lock_guard lock(mu_);
  reads_stopped_ = true;
  Wake(reads_wake_.Get());
}

base::Status PtyFile::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return base::Fail(kErrFileClosed);
  closed_ = true;
  Wake(closed_wake_.Get());
  // Waiting releases the mutex, so running operations can leave, while closed_ keeps new ones out.
  // Closing earlier could let a running call hit a reused descriptor number.
  idle_.wait(lock, [this] { return users_ == 0; });
  if (::close(fd_.Release()) != 0) return base::Fail(base::Error::Errno(errno));
  return base::Ok();
}

}  // namespace quorlet::node::term
