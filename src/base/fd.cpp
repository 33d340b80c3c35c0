/*
 * Waits in poll on the descriptor and the context's wake descriptor together, so that an ending
 * context interrupts the wait.
 */
#include "base/fd.h"

#include <poll.h>

#include <cerrno>

namespace quorlet::base {

Status WaitFd(const Context& ctx, int fd, short events) {
  for (;;) {
    Q_TRY(ctx.Err());
    pollfd fds[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
    nfds_t n = fds[1].fd >= 0 ? 2 : 1;
    int rc = ::poll(fds, n, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Errno(errno));
    }
    // Tested before fd, so the context's error wins when both are ready.
    if (n == 2 && fds[1].revents != 0) return ctx.Err();
    if (fds[0].revents != 0) return {};
  }
}

}  // namespace quorlet::base
