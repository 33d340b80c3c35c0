// A dialer for the exec socket client whose every dial makes a socketpair:
// the client gets one end, the test plays the execution daemon on the other.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include "base/chan.h"
#include "base/context.h"
#include "base/fd.h"
#include "node/net/ipc_client.h"

namespace quorlet::node::net::testing {

class PairDialer {
 public:
  Dialer Get() {
    return [this](const base::Context&) -> base::Result<base::UniqueFd> {
      dials_++;
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return base::Fail(base::Error::Errno(errno));
      }
      (void)ends_.TrySend(base::UniqueFd(fds[1]));
      return base::UniqueFd(fds[0]);
    };
  }

  // The daemon's end of the next dial, waiting a while for it.
  base::UniqueFd Accept() {
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(10));
    auto end = ends_.Recv(ctx);
    if (!end || !end->has_value()) return base::UniqueFd();
    return std::move(**end);
  }

  int Dials() const { return dials_; }

 private:
  std::atomic<int> dials_{0};
  base::Chan<base::UniqueFd> ends_{16};
};

}  // namespace quorlet::node::net::testing
