// The relay connection seam: one websocket, read by one task and written by
// one other. The relay client talks only to this interface, so its tests
// can script a connection without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::net {

enum class MessageType { kText, kBinary };

struct Message {
  MessageType type = MessageType::kBinary;
  base::Bytes data;
};

class WebSocketConn {
 public:
  virtual ~WebSocketConn() = default;
  // Sends a close frame with code and reason and ends the connection.
  virtual base::Status Close(uint16_t code, std::string_view reason) = 0;
  // The next whole message. Fails when ctx ends, and for good once the
  // connection has failed or closed.
  virtual base::Result<Message> Read(const base::Context& ctx) = 0;
  virtual base::Status Write(const base::Context& ctx, MessageType type,
                             base::ByteView data) = 0;
};

// The peer's close frame ended the connection; FindCloseStatus gives its code.
base::Error CloseError(uint16_t code, std::string_view reason);
// The close code carried by err or what it wraps, when the peer closed.
std::optional<uint16_t> FindCloseStatus(const base::Error& err);

// The connection ended without a close frame.
inline const base::Error kErrWebSocketEOF{"net: websocket: unexpected EOF"};
// An incoming message was longer than the read limit; the connection ends.
inline const base::Error kErrWebSocketTooBig{"net: websocket: message too big"};
// Use after Close, or after the connection's own end was already reported.
inline const base::Error kErrWebSocketClosed{"net: websocket: connection closed"};
// Dialling, the TLS handshake and the upgrade did not finish in time.
inline const base::Error kErrWebSocketDialTimeout{"net: websocket: dial timed out"};

}  // namespace quorlet::node::net
