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
// After half of this with nothing received a ping goes out, and the
// connection ends when nothing arrives in the other half either, so a
// relay that vanished or stopped answering is left within this time of
// its last sign of life; the kernel, with data unacknowledged, would wait
// some 15 minutes. 45 s for the answer is some 90 round trips of a slow
// link (500 ms) and outlasts six retransmissions in a row of a lost ping
// or pong (about 41 s from a first retransmission time-out of 0.65 s).
inline constexpr base::Duration kWebSocketIdleTimeout = std::chrono::seconds(90);
// Longest incoming message; a longer one fails the read and ends the
// connection.
inline constexpr size_t kWebSocketReadLimit = 70000;

struct DialOptions {
  // Bounds the lookup, the TCP connection, the TLS handshake and the upgrade
  // together.
  base::Duration timeout = kWebSocketDialTimeout;
  // Bounds the silence of an open connection (see kWebSocketIdleTimeout).
  base::Duration idle_timeout = kWebSocketIdleTimeout;
  // PEM certificates trusted besides the system's roots. Left empty in the
  // daemon; tests trust their own authority with it.
  std::string extra_roots_pem;
};

// Opens a ws:// or wss:// connection: no subprotocol, no extension, no
// header beyond those of the upgrade itself, TCP no-delay on, every read
// acknowledged at once, pings after silence and a read that fails with
// ETIMEDOUT when they go unanswered. A Read or Write whose context ends
// returns at once while the operation itself runs on; its outcome goes to
// the next call of the same kind, so the stream stays intact and Close
// still completes the closing handshake.
base::Result<std::unique_ptr<WebSocketConn>> DialWebSocket(const base::Context& ctx,
                                                           std::string_view url,
                                                           const DialOptions& options = {});

}  // namespace quorlet::node::net
