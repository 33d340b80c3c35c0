/*
 * Keeps reservations in a map keyed by the SHA-256 of the session ID, with one mutex around every
 * call. An entry is reserved active, then ended, then dropped: Reserve adds and removes entries,
 * End only clears the flag, and Active hands back a copy of the reservation. A context that is
 * done is refused before the map is read or changed.
 */
#include "noisex/sid_store.h"

#include <algorithm>

#include "base/bytes.h"

namespace quorlet::noisex {
namespace {

crypto::Sha256Digest KeyOf(const secret::Secret& sid) {
  return crypto::Sha256(base::AsBytes(sid.Reveal()));
}

}  // namespace

base::Result<std::unique_ptr<MemorySIDStore>> NewMemorySIDStore(Clock* clock) {
  if (clock == nullptr) return Refuse("noise_state");
  return std::unique_ptr<MemorySIDStore>(new MemorySIDStore(*clock));
}

base::Status MemorySIDStore::Reserve(const base::Context& ctx, const Reservation& reservation,
                                     base::WallTime until) {
  std::lock_guard lock(mu_);
  if (ctx.Done()) return Refuse("noise_state");
  const base::WallTime now = clock_.Now();
  // This has to run before the insert, or an ID whose hold is over would still be refused. The
  // hold ends exactly at `until`: held to T+600, an ended entry stays at T+599 and goes at T+600.
  std::erase_if(entries_, [&](const auto& item) {
    return !item.second.active && item.second.until <= now;
  });
  auto [it, inserted] = entries_.try_emplace(KeyOf(reservation.sid));
  if (!inserted) return Refuse("session_replay");
  // `until` can lengthen the hold but not shorten it: at T, an `until` of T+10 becomes T+600,
  // while T+900 stands.
  it->second = SidEntry{reservation, std::max(until, now + kSIDHold), true};
  return {};
}

base::Status MemorySIDStore::End(const base::Context& ctx, const secret::Secret& sid) {
  std::lock_guard lock(mu_);
  if (ctx.Done()) return Refuse("noise_state");
  auto it = entries_.find(KeyOf(sid));
  if (it == entries_.end() || !it->second.active) return Refuse("session_sid");
  it->second.active = false;
  return {};
}

base::Result<Reservation> MemorySIDStore::Active(const base::Context& ctx,
                                                 const secret::Secret& sid) {
  std::lock_guard lock(mu_);
  if (ctx.Done()) return Refuse("noise_state");
  auto it = entries_.find(KeyOf(sid));
  if (it == entries_.end() || !it->second.active) return Refuse("session_sid");
  return it->second.reservation;
}

}  // namespace quorlet::noisex
