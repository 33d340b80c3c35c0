// The path of every frame to the relay on one connection: a queue of 16
// encoded frames and the single writer that empties it. A full queue makes
// every producer wait, so a stalled relay stops the reader too.
#pragma once

#include <cstddef>
#include <thread>

#include "base/bytes.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/result.h"
#include "node/net/ws/websocket_conn.h"
#include "wire/control.h"

namespace quorlet::node::net {

inline constexpr size_t kOutboxFrames = 16;

class Outbox {
 public:
  // `conn` is the connection's context and `cancel` ends it; a failed
  // write ends the connection. The socket must outlive the outbox.
  Outbox(base::Context conn, base::CancelFunc cancel, WebSocketConn& ws);
  // Waits for the writer, which ends with the connection's context.
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  void StartWriter();
  // Waits for room until the connection ends; false when the message
  // could not be encoded or the connection ended first.
  bool Queue(const wire::ControlMessage& msg);
  // Waits for room until the connection or the caller's ctx ends, giving
  // the error of whichever ended.
  base::Status Send(const base::Context& ctx, base::Bytes frame);
  // Joins the writer once the connection's context has ended.
  void Join();

 private:
  void Write();

  const base::Context conn_;
  const base::CancelFunc cancel_;
  WebSocketConn& ws_;
  base::Chan<base::Bytes> frames_{kOutboxFrames};
  std::jthread writer_;
};

}  // namespace quorlet::node::net
