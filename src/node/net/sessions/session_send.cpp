#include "base/zero.h"
#include "node/ipc/protocol.h"
#include "node/net/sessions/session.h"
#include "wire/frame.h"

namespace quorlet::node::net {

base::Status Session::Send(uint64_t c, std::string_view t, wire::Value d) {
  wire::TransportMessage msg{c, std::string(t), std::move(d)};
  base::Result<base::Bytes> encoded_msg = wire::EncodeTransportMessage(msg);
  ipc::Wipe(msg.data);
  if (!encoded_msg) return base::Fail(std::move(encoded_msg).error());
  base::Bytes encoded = std::move(*encoded_msg);
  base::ZeroOnExit zero_encoded(encoded);
  Q_TRY(rate_.Take(ctx_, encoded.size()));
  // The relay gets each frame while the transport's lock is still held, so
  // frames leave in the order of their nonces.
  return transport_->SendTo(
      ctx_, base::AsText(encoded),
      [this](const base::Context& ctx, base::ByteView ciphertext) -> base::Status {
        Q_ASSIGN_OR_RETURN(
            base::Bytes frame,
            wire::EncodeNodeFrame(
                {wire::kFrameTransport, id_, base::Bytes(ciphertext.begin(), ciphertext.end())}));
        return out_(ctx, frame);
      });
}

void Session::SendClose(uint64_t c) {
  if (!ctx_.Done()) (void)Send(c, wire::kTransportClose, wire::Value(wire::Map()));
}

}  // namespace quorlet::node::net
