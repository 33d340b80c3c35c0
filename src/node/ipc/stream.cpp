/*
 * Moves whole buffers over a stream socket by trying without blocking and, when the socket is not
 * ready, waiting on the descriptor and the context together. Short transfers and interrupted calls
 * are resumed where they stopped. Dialling follows the same pattern, but sleeps between attempts.
 */
#include "node/ipc/stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/format.h"

namespace quorlet::node::ipc {
namespace {

// How long a dial waits before knocking again on a full listen queue.
constexpr auto kDialRetry = std::chrono::milliseconds(10);

}  // namespace

base::Status ReadFull(const base::Context& ctx, int fd, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // The context is consulted only when nothing is ready, so bytes already queued are still read
    // after it ends.
    ssize_t n = ::recv(fd, out.data() + done, out.size() - done, MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // A peer closing after 2 bytes of a 4-byte read gives kErrUnexpectedEOF; closing before the
    // first gives kErrEOF.
    if (n == 0) return base::Fail(done == 0 ? kErrEOF : kErrUnexpectedEOF);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Error::Errno(errno));
    Q_TRY(base::WaitFd(ctx, fd, POLLIN));
  }
  return base::Ok();
}

base::Status WriteFull(const base::Context& ctx, int fd, base::ByteView data) {
  size_t done = 0;
  while (done < data.size()) {
    // Checked on each round, because a peer that keeps reading would otherwise let the loop
    // outlive its context.
    Q_TRY(ctx.Err());
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Error::Errno(errno));
    Q_TRY(base::WaitFd(ctx, fd, POLLOUT));
  }
  return base::Ok();
}

base::Result<base::UniqueFd> DialUnix(const base::Context& ctx, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison keeps one byte for the terminating zero.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return base::Fail(base::Errorf("dial unix %s: %w", path, base::Error::Errno(EINVAL)));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) {
    return base::Fail(base::Errorf("dial unix %s: socket: %w", path, base::Error::Errno(errno)));
  }
  for (;;) {
    Q_TRY(ctx.Err());
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      return fd;
    }
    const int err = errno;
    // An earlier interrupted attempt may have completed meanwhile, which is success.
    if (err == EISCONN) return fd;
    if (err == EINTR) continue;
    // A full listen queue: a non-blocking unix connect gives EAGAIN and
    // nothing to poll for, so knock again shortly.
    if (err == EAGAIN) {
      Q_TRY(base::Sleep(ctx, base::SystemClock(), kDialRetry));
      continue;
    }
    return base::Fail(base::Errorf("dial unix %s: connect: %w", path, base::Error::Errno(err)));
  }
}

}  // namespace quorlet::node::ipc
