/*
 * Answers a device's first handshake message and returns the transport for the traffic that
 * follows. Reading that message lets the approver open an exec session; the device is then checked
 * once more, and the node's status goes out in message two. A failure at any step returns an error
 * instead of a transport, and the responder is closed on every way out.
 */
#include "base/zero.h"
#include "node/net/sessions/approver.h"
#include "node/net/sessions/handshake_payload.h"
#include "node/net/sessions/session.h"
#include "node/net/sessions/session_manager.h"
#include "noisex/handshake.h"
#include "wire/frame.h"

namespace quorlet::node::net {

base::Result<std::unique_ptr<noisex::Transport>> Session::Handshake(base::ByteView message1) {
  const SessionConfig& cfg = m_.cfg_;
  Approver approver(*cfg.exec);
  noisex::ResponderConfig responder_cfg{cfg.node,  sid_,           cfg.trust,
                                        cfg.clock, cfg.static_key, &approver};
  Q_ASSIGN_OR_RETURN(std::unique_ptr<noisex::Handshake> responder,
                     noisex::NewResponder(ctx_, responder_cfg));
  struct Closer {
    noisex::Handshake& hs;
    ~Closer() { hs.Close(); }
  } closer{*responder};
  auto [ctx, cancel] = base::WithTimeout(ctx_, kHandshakeTimeout, *cfg.clock);

  base::Result<noisex::Reservation> reservation = responder->ReadMessage1(ctx, message1);
  if (!reservation) {
    // exec_ is not set yet, so a session the approver may have opened must be closed through it.
    // ctx_ is used because ctx may have run out.
    approver.CloseSession(ctx_);
    return base::Fail(std::move(reservation).error());
  }
  exec_ = approver.Session();

  bool active;
  {
    // Storing the device and asking about it under one lock keeps other holders of the lock from
    // coming in between.
    std::lock_guard lock(m_.mu_);
    device_ = reservation->device;
    active = cfg.trust->ActiveDevice(ctx, device_).has_value();
    if (!active) End("revoked", true);
  }
  if (!active) return noisex::Refuse("session_device");

  Q_ASSIGN_OR_RETURN(noisex::HandshakePayload payload,
                     MakeHandshakePayload(cfg.clock->Now(), cfg.status(), approver.Policy()));
  Q_ASSIGN_OR_RETURN(std::string status, EncodeHandshakePayload(payload));
  base::Result<noisex::Message2Result> message2 = responder->Message2(ctx, status);
  base::SecureZero(status);
  if (!message2) return base::Fail(std::move(message2).error());

  base::Result<base::Bytes> frame =
      wire::EncodeNodeFrame({wire::kFrameHandshake2, id_, std::move(message2->message)});
  if (!frame) {
    message2->transport->Close();
    return noisex::Refuse("noise_size");
  }
  if (!out_(ctx_, *frame)) {
    message2->transport->Close();
    return noisex::Refuse("noise_state");
  }
  return std::move(message2->transport);
}

}  // namespace quorlet::node::net
