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
// A ping goes out this often, and the connection ends when one stays
// unanswered, or a write unfinished, for this long: a relay that stopped
// answering is left within two of these, where the kernel, with data
// unacknowledged, would wait some 15 minutes. 45 s for the answer is some
// 90 round trips of a slow link (500 ms) and outlasts six retransmissions
// in a row of a lost ping or pong (about 41 s from a first retransmission
// time-out of 0.65 s).
inline constexpr base::Duration kWebSocketStallTimeout = std::chrono::seconds(45);
// Longest incoming message; a longer one fails the read and ends the
// connection.
inline constexpr size_t kWebSocketReadLimit = 70000;

struct DialOptions {
  // Bounds the lookup, the TCP connection, the TLS handshake and the upgrade
  // together.
  base::Duration timeout = kWebSocketDialTimeout;
  // Paces the pings and bounds their answers and every write (see
  // kWebSocketStallTimeout).
  base::Duration stall_timeout = kWebSocketStallTimeout;
  // Times the pings and their answers; the system clock when none.
  base::Clock* clock = nullptr;
  // PEM certificates trusted besides the system's roots. Left empty in the
  // daemon; tests trust their own authority with it.
  std::string extra_roots_pem;
};

// Opens a ws:// or wss:// connection: no subprotocol, no extension, no
// header beyond those of the upgrade itself, TCP no-delay on, every read
// acknowledged at once, and pings on a schedule of its own: when one goes
// unanswered, or a write does not finish, in time, the connection ends and
// its read and write fail with ETIMEDOUT. A Read or Write whose context ends
// returns at once while the operation itself runs on; its outcome goes to
// the next call of the same kind, so the stream stays intact and Close
// still completes the closing handshake.
base::Result<std::unique_ptr<WebSocketConn>> DialWebSocket(const base::Context& ctx,
                                                           std::string_view url,
                                                           const DialOptions& options = {});

}  // namespace quorlet::node::net
