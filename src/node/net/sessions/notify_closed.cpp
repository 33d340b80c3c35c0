/*
 * Sends up to two frames through the same sender, first the device's and then the relay's. Neither
 * depends on the outcome of the other.
 */
#include "node/net/sessions/notify_closed.h"

#include "wire/close_payload.h"
#include "wire/control.h"
#include "wire/frame.h"

namespace quorlet::node::net {

void NotifyClosed(const base::Context& ctx, const FrameSender& sender, std::string_view code,
                  const SessionID& id) {
  if (base::Result<base::Bytes> payload = wire::EncodeClosePayload(code, "")) {
    if (base::Result<base::Bytes> frame =
            wire::EncodeNodeFrame({wire::kFrameClose, id, std::move(*payload)})) {
      (void)sender(ctx, *frame);
    }
  }
  // Built outside the branches above, so the relay is told even when the device's frame could not
  // be encoded.
  wire::SessionClosedMessage closed{base::Bytes(id.begin(), id.end()), std::string(code)};
  if (base::Result<base::Bytes> frame = wire::EncodeControlFrame(closed)) {
    (void)sender(ctx, *frame);
  }
}

}  // namespace quorlet::node::net
