// The default relay dialer: a websocket client over TCP, or over TLS with
// the system's roots, the server name sent and the host name checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/net/ws/websocket_conn.h"

namespace quorlet::node::net {

inline constexpr base::Duration kWebSocketDialTimeout = std::chrono::seconds(30);
// Longest incoming message; a longer one fails the read and ends the
// connection.
inline constexpr size_t kWebSocketReadLimit = 70000;

struct DialOptions {
  // Bounds the lookup, the TCP connection, the TLS handshake and the upgrade
  // together.
  base::Duration timeout = kWebSocketDialTimeout;
  // PEM certificates trusted besides the system's roots. Left empty in the
  // daemon; tests trust their own authority with it.
  std::string extra_roots_pem;
};

// Opens a ws:// or wss:// connection: no subprotocol, no extension, no
// header beyond those of the upgrade itself, TCP keep-alive and no-delay
// on, every read acknowledged at once. A Read or Write whose context ends
// returns at once while the operation itself runs on; its outcome goes to
// the next call of the same kind, so the stream stays intact and Close
// still completes the closing handshake.
base::Result<std::unique_ptr<WebSocketConn>> DialWebSocket(const base::Context& ctx,
                                                           std::string_view url,
                                                           const DialOptions& options = {});

}  // namespace quorlet::node::net
