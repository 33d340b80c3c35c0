// The node facts that each Noise message 2 carries to the device.
#pragma once

#include <cstdint>
#include <string>

namespace quorlet::node::net {

struct HandshakeStatus {
  uint64_t trust_seq = 0;
  std::string trust_head;
  bool restricted = false;
  bool forked = false;
  std::string version;
  std::string latest_version;

  friend bool operator==(const HandshakeStatus&, const HandshakeStatus&) = default;
};

}  // namespace quorlet::node::net
