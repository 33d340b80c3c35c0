// One odd channel of a device session: the queue of messages its worker
// has not yet taken. Messages overwrite their data with zeros when they go,
// taken or dropped.
#pragma once

#include <cstddef>
#include <utility>

#include "base/chan.h"
#include "node/ipc/protocol.h"
#include "wire/transport.h"

namespace quorlet::node::net {

inline constexpr size_t kChannelQueue = 32;

class WipedMessage {
 public:
  explicit WipedMessage(wire::TransportMessage msg) : msg_(std::move(msg)) {}
  WipedMessage(WipedMessage&&) = default;
  WipedMessage& operator=(WipedMessage&&) = delete;
  ~WipedMessage() { ipc::Wipe(msg_.data); }

  const wire::TransportMessage& operator*() const { return msg_; }
  const wire::TransportMessage* operator->() const { return &msg_; }

 private:
  wire::TransportMessage msg_;
};

struct Channel {
  // Closed when the channel's worker ends, so nothing waits on it for good.
  base::Chan<WipedMessage> in{kChannelQueue};
};

}  // namespace quorlet::node::net
