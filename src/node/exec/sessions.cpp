// Admission and end of device sessions, the sweep of sessions that are no
// longer valid, and the network daemon's trust-sync reports.
#include "node/audit/event.h"
#include "node/exec/codes.h"
#include "node/exec/service.h"
#include "node/exec/session_id.h"
#include "trust/policy.h"
#include "trust/strict_time.h"

namespace quorlet::node::exec {
namespace {

audit::Event SessionEvent(std::string_view action, const noisex::Reservation& reservation) {
  audit::Event event;
  event.action = action;
  event.device = reservation.device;
  event.sid = reservation.sid;
  return event;
}

}  // namespace

base::Result<ipc::SessionResult> Service::Begin(const base::Context& ctx, const secret::Secret& sid,
                                                const secret::Secret& session_open,
                                                const noisex::Claims& claims) {
  std::lock_guard lock(mu_);
  // The form is tested first, so a malformed ID is refused as such even when storage has failed.
  Q_TRY(CheckSessionID(sid));
  if (storage_failed_) return StorageFailure();
  if (!audit_.Ready(ctx)) return StorageFailure();
  const trust::State state = CloseInvalidLocked(ctx);
  // The sweep appends a record for each session it closes and ignores a failed append, so the log
  // is asked again before a session is admitted.
  if (!audit_.Ready(ctx)) return StorageFailure();
  if (!NodeActiveIn(state, node_, clock_.Now())) return noisex::Refuse("session_node");
  // Counted after the sweep, so expired sessions do not take up places.
  if (sessions_.size() >= kMaxSessions) return noisex::Refuse("noise_state");
  // From here on the ID is reserved, and a failure must end the reservation.
  Q_ASSIGN_OR_RETURN(noisex::Reservation reservation,
                     verifier_->Verify(ctx, sid, session_open, claims));

  // The record is written before the session enters the table, so no session is usable without its
  // begin record.
  audit::Event begun = SessionEvent(audit::kActionSessionBegin, reservation);
  begun.target = reservation.user.value_or("");
  if (!audit_.Append(ctx, begun)) {
    // The ID stays remembered as used; the reservation must end even when
    // the caller has gone, or it would be held for the daemon's life.
    (void)sids_->End(base::WithoutCancel(ctx), reservation.sid);
    return StorageFailure();
  }
  const base::WallTime now = clock_.Now();
  ipc::SessionResult result;
  result.restricted = trust::Restricted(last_sync_, clock_);
  auto device = state.devices.find(reservation.device);
  // A device the state does not hold counts as still cooling down.
  result.cooldown = device == state.devices.end() || !device->second.CooledAt(trust::AtSecond(now));
  // The key must be taken before the reservation is moved into the session.
  const SessionKey key = SessionKeyOf(reservation.sid);
  sessions_.insert_or_assign(key, Session{std::move(reservation), now, now});
  return result;
}

base::Status Service::End(const base::Context& ctx, const secret::Secret& sid) {
  std::lock_guard lock(mu_);
  const SessionKey key = SessionKeyOf(sid);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return noisex::Refuse("session_sid");
  // Done before the table changes: when it fails, the session is still there and End can be called
  // again.
  Q_TRY(sids_->End(ctx, sid));
  // Moved out before the erase, because the audit record below still needs the reservation.
  const Session session = std::move(it->second);
  sessions_.erase(it);
  metrics_->EndSessionLocked(key);
  terminals_->DisconnectLocked(key);
  // A failed append is reported, but the session has ended by then.
  return audit_.Append(ctx, SessionEvent(audit::kActionSessionEnd, session.reservation));
}

// Needs mu_ held. Closes sessions whose node or device is no longer active or whose age has
// reached the limit, and returns the snapshot it judged by, so the caller decides on the same
// state.
trust::State Service::CloseInvalidLocked(const base::Context& ctx) {
  trust::State state = chain_->Snapshot();
  // Reads the clock at each call, so a long sweep notices a node that expires meanwhile.
  auto node_usable = [&] { return NodeActiveIn(state, node_, clock_.Now()); };
  terminals_->SweepLocked(state, node_usable);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const Session& session = it->second;
    const bool device_active = DeviceActiveIn(state, session.reservation.device);
    // The comparison is strict: a session exactly kMaxSessionAge old is closed.
    if (node_usable() && device_active && clock_.Now() - session.began < kMaxSessionAge) {
      ++it;
      continue;
    }
    terminals_->InvalidateLocked(it->first, device_active);
    metrics_->EndSessionLocked(it->first);
    (void)sids_->End(base::WithoutCancel(ctx), session.reservation.sid);
    // Built before the erase, which destroys the session it reads from.
    const audit::Event ended = SessionEvent(audit::kActionSessionEnd, session.reservation);
    it = sessions_.erase(it);
    (void)audit_.Append(ctx, ended);
  }
  return state;
}

base::Status Service::Sync(const base::Context& ctx, base::WallTime last_sync) {
  std::lock_guard lock(mu_);
  if (ctx.Done()) return StorageFailure();
  // Both tests use the old and the new sync time against the present clock, so a record is written
  // only when the new time changes the answer.
  const bool was = trust::Restricted(last_sync_, clock_);
  last_sync_ = last_sync;
  const bool now = trust::Restricted(last_sync_, clock_);
  // Told on every call, not only at a transition.
  terminals_->RestrictLocked(now);
  if (was == now) return base::Ok();
  audit::Event event;
  event.action = now ? audit::kActionRestrictedEnter : audit::kActionRestrictedLeave;
  return audit_.Append(ctx, event);
}

base::Result<Service::CheckedSession> Service::CheckSessionLocked(const base::Context& ctx,
                                                                  const secret::Secret& sid,
                                                                  SessionUse use) {
  Q_TRY(CheckSessionID(sid));
  // The sweep runs before the lookup, so a session that has just become invalid is not found.
  const trust::State state = CloseInvalidLocked(ctx);
  auto it = sessions_.find(SessionKeyOf(sid));
  if (it == sessions_.end()) return noisex::Refuse("session_sid");
  Session& session = it->second;
  const base::WallTime now = clock_.Now();
  // high_water is the latest time seen for the session. A clock that fell behind it by exactly the
  // window still passes.
  if (session.high_water - now > noisex::kSessionClockWindow) {
    return noisex::Refuse("session_clock");
  }
  // Terminals move the mark only once every check has passed.
  if (use != SessionUse::kTerminal && now > session.high_water) session.high_water = now;
  // Checked again because this time was read after the sweep and may have crossed a limit since.
  if (now - session.began >= kMaxSessionAge) return noisex::Refuse("noise_state");
  if (!NodeActiveIn(state, node_, now)) return noisex::Refuse("session_node");
  // The signed command's device is judged by its signature check.
  if (use != SessionUse::kCommand && !DeviceActiveIn(state, session.reservation.device)) {
    if (use == SessionUse::kRPC) return base::Fail(trust::kTrustInactiveDevice.Err());
    return noisex::Refuse("session_device");
  }
  if (now > session.high_water) session.high_water = now;
  // The pointer leads into the table, so it is good only while mu_ is held and the session is not
  // erased.
  return CheckedSession{&session, now};
}

}  // namespace quorlet::node::exec
