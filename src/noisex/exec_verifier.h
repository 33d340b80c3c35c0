// The execution daemon's second approval of a session: a guard against its
// clock going back, a guard against objects made before it started, the
// user policy and the reservation of the session ID, on top of the same
// session-open check the network daemon runs.
#pragma once

#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "noisex/interfaces.h"
#include "noisex/session.h"
#include "noisex/session_open.h"
#include "noisex/user_policy.h"
#include "secret/secret.h"

namespace quorlet::noisex {

class ExecVerifier : public Approver {
 public:
  base::Result<Reservation> Verify(const base::Context& ctx, const secret::Secret& sid,
                                   const secret::Secret& session_open,
                                   const Claims& claims) override;

 private:
  ExecVerifier(VerifyConfig cfg, UserPolicy& users, SIDStore& sids);
  friend base::Result<std::unique_ptr<ExecVerifier>> NewExecVerifier(VerifyConfig cfg,
                                                                     UserPolicy* users,
                                                                     SIDStore* sids);

  // Lock order: the caller's service lock, then mu_, then the store's lock.
  std::mutex mu_;
  const VerifyConfig cfg_;        // its sid is unused: each Verify brings one
  const base::WallTime start_;
  base::WallTime high_water_;     // guarded by mu_; only moves forward
  UserPolicy& users_;
  SIDStore& sids_;
};

// "noise_state" unless the clock, trust reader, user policy and store are given.
base::Result<std::unique_ptr<ExecVerifier>> NewExecVerifier(VerifyConfig cfg, UserPolicy* users,
                                                            SIDStore* sids);

}  // namespace quorlet::noisex
