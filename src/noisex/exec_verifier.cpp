/*
 * Checks a session-open object and reserves its session ID in the store, so that a repeated ID can
 * be refused. Verify holds one mutex throughout: the clock guard comes first, then VerifyNet, the
 * comparison with the start time, the user policy and last the store. The user policy and the
 * store are held by reference and must outlive the verifier.
 */
#include "noisex/exec_verifier.h"

#include <chrono>

#include "noisex/sid_store.h"

namespace quorlet::noisex {

base::Result<std::unique_ptr<ExecVerifier>> NewExecVerifier(VerifyConfig cfg, UserPolicy* users,
                                                            SIDStore* sids) {
  if (cfg.clock == nullptr || cfg.trust == nullptr || users == nullptr || sids == nullptr) {
    return Refuse("noise_state");
  }
  return std::unique_ptr<ExecVerifier>(new ExecVerifier(std::move(cfg), *users, *sids));
}

ExecVerifier::ExecVerifier(VerifyConfig cfg, UserPolicy& users, SIDStore& sids)
    : cfg_(std::move(cfg)),
      start_(cfg_.clock->Now()),
      high_water_(start_),
      users_(users),
      sids_(sids) {}

base::Result<Reservation> ExecVerifier::Verify(const base::Context& ctx,
                                               const secret::Secret& sid,
                                               const secret::Secret& session_open,
                                               const Claims& claims) {
  std::lock_guard lock(mu_);
  const base::WallTime now = cfg_.clock->Now();
  if (high_water_ - now > kSessionClockWindow) return Refuse("session_clock");
  // Raised before the remaining checks, so an attempt refused further down still moves the mark.
  if (now > high_water_) high_water_ = now;

  VerifyConfig cfg{cfg_.node, sid, cfg_.trust, cfg_.clock};
  Q_ASSIGN_OR_RETURN(Reservation reservation, VerifyNet(ctx, session_open.Reveal(), cfg, claims));
  Q_ASSIGN_OR_RETURN(SessionOpen open, ParseOpen(session_open.Reveal()));
  Q_ASSIGN_OR_RETURN(base::WallTime ts, ParseTime(open.ts));
  // `ts` has whole seconds: an object of the start's own second is no
  // older than the start.
  if (ts < std::chrono::floor<std::chrono::seconds>(start_)) return Refuse("session_before_start");
  if (!users_.CheckUser(ctx, reservation.user)) return Refuse("session_user");

  // Comes last, so an attempt refused above leaves its session ID unreserved. The hold runs from
  // the verifier's own clock, not from `ts`.
  auto reserved = sids_.Reserve(ctx, reservation, now + kSIDHold);
  if (!reserved) {
    if (Code("session_replay").Matches(reserved.error())) return Refuse("session_replay");
    return Refuse("noise_state");
  }
  return reservation;
}

}  // namespace quorlet::noisex
