/*
 * Producers put encoded frames into a bounded queue and one thread writes them to the socket in
 * order, with the connection's context ending both sides.
 */
#include "node/net/relay/relay_outbox.h"

#include <stop_token>

#include "wire/frame.h"

namespace quorlet::node::net {

Outbox::Outbox(base::Context conn, base::CancelFunc cancel, WebSocketConn& ws)
    : conn_(std::move(conn)), cancel_(std::move(cancel)), ws_(ws) {}

Outbox::~Outbox() {
  // Cancel comes before the join: a writer waiting on an empty queue wakes only when the context
  // ends.
  cancel_();
  Join();
}

void Outbox::StartWriter() {
  writer_ = std::jthread([this] { Write(); });
}

void Outbox::Join() {
  if (writer_.joinable()) writer_.join();
}

bool Outbox::Queue(const wire::ControlMessage& msg) {
  base::Result<base::Bytes> frame = wire::EncodeControlFrame(msg);
  if (!frame) return false;
  return frames_.Send(conn_, std::move(*frame)).has_value();
}

base::Status Outbox::Send(const base::Context& ctx, base::Bytes frame) {
  auto [either, cancel_either] = base::WithCancel(ctx);
  // Joins the two contexts into one wait; if the connection has already ended, the callback runs
  // at once.
  std::stop_callback on_conn_end(conn_.Token(), [&cancel_either] { cancel_either(); });
  base::Status sent = frames_.Send(either, std::move(frame));
  cancel_either();
  if (sent) return sent;
  // When both have ended, the connection's error wins.
  if (conn_.Done()) return conn_.Err();
  if (ctx.Done()) return ctx.Err();
  return sent;
}

void Outbox::Write() {
  for (;;) {
    base::Result<std::optional<base::Bytes>> frame = frames_.Recv(conn_);
    // What is still queued when the connection ends is dropped.
    if (!frame || !frame->has_value() || conn_.Done()) return;
    if (!ws_.Write(conn_, MessageType::kBinary, **frame)) {
      // Nobody empties the queue after this, so ending the connection releases producers waiting
      // for room.
      cancel_();
      return;
    }
  }
}

}  // namespace quorlet::node::net
