// The execution daemon's approval of a device session, as the Noise
// responder asks for it: "session.begin" over the exec socket. It keeps the
// exec session and policy that an admission gives.
#pragma once

#include <memory>

#include "node/net/exec_client.h"
#include "noisex/interfaces.h"

namespace quorlet::node::net {

class Approver final : public noisex::Approver {
 public:
  explicit Approver(ExecSessions& exec) : exec_(exec) {}

  base::Result<noisex::Reservation> Verify(const base::Context& ctx, const secret::Secret& sid,
                                           const secret::Secret& session_open,
                                           const noisex::Claims& claims) override;

  // The admitted session, absent until Verify succeeded.
  const std::shared_ptr<ExecSession>& Session() const { return session_; }
  const SessionPolicy& Policy() const { return policy_; }
  // Closes and drops the admitted session, waiting for it however ctx ends.
  void CloseSession(const base::Context& ctx);

 private:
  ExecSessions& exec_;
  std::shared_ptr<ExecSession> session_;
  SessionPolicy policy_;
};

}  // namespace quorlet::node::net
