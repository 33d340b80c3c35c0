/*
 * Asks the kernel, not the peer, for the UID of a connection; an answer of another size counts as
 * a failure.
 */
#include "node/ipc/peers.h"

#include <sys/socket.h>

#include "trust/code.h"

namespace quorlet::node::ipc {

base::Result<uint32_t> OSPeers::UID(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
    return base::Fail(trust::kTrustState.Err());
  }
  return cred.uid;
}

}  // namespace quorlet::node::ipc
