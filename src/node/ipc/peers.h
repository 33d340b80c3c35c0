// Who is at the other end of a local socket connection.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace quorlet::node::ipc {

class PeerCredentials {
 public:
  virtual ~PeerCredentials() = default;
  virtual base::Result<uint32_t> UID(int fd) = 0;
};

// The credentials the kernel recorded when the peer connected; any failure
// is "trust_state".
class OSPeers final : public PeerCredentials {
 public:
  base::Result<uint32_t> UID(int fd) override;
};

}  // namespace quorlet::node::ipc
