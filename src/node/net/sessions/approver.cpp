/*
 * Asks the execution daemon first and keeps the session it grants, then reads the device from the
 * session-open text for the reservation.
 */
#include "node/net/sessions/approver.h"

#include "noisex/session_open.h"

namespace quorlet::node::net {

base::Result<noisex::Reservation> Approver::Verify(const base::Context& ctx,
                                                   const secret::Secret& sid,
                                                   const secret::Secret& session_open,
                                                   const noisex::Claims& claims) {
  Q_ASSIGN_OR_RETURN(ExecAdmission admission, exec_.Begin(ctx, sid, session_open, claims));
  session_ = std::move(admission.session);
  policy_ = admission.policy;
  base::Result<noisex::SessionOpen> open = noisex::ParseOpen(session_open.Reveal());
  // The exec session is already stored at this point, so a text that does not parse has to close
  // it, or the refused handshake would leave it open.
  if (!open) {
    CloseSession(ctx);
    return noisex::Refuse("session_json");
  }
  return noisex::Reservation{sid, open->dev, std::nullopt};
}

void Approver::CloseSession(const base::Context& ctx) {
  if (!session_) return;
  (void)session_->Close(base::WithoutCancel(ctx));
  session_.reset();
}

}  // namespace quorlet::node::net
