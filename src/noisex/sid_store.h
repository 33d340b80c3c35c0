// Session IDs reserved by the execution daemon: an ID stays refused while its
// session is open and, once ended, until its hold time has passed. No timer:
// ended entries are swept at the start of each Reserve.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "crypto/hash.h"
#include "noisex/interfaces.h"
#include "noisex/session.h"
#include "secret/secret.h"

namespace quorlet::noisex {

inline constexpr auto kSIDHold = std::chrono::seconds(600);

class MemorySIDStore : public SIDStore {
 public:
  // "session_replay" while the store holds the ID; the entry is kept until
  // the later of `until` and now + 600 s.
  base::Status Reserve(const base::Context& ctx, const Reservation& reservation,
                       base::WallTime until) override;
  // Marks an active session ended ("session_sid" when there is none).
  base::Status End(const base::Context& ctx, const secret::Secret& sid);
  base::Result<Reservation> Active(const base::Context& ctx, const secret::Secret& sid);

 private:
  explicit MemorySIDStore(Clock& clock) : clock_(clock) {}
  friend base::Result<std::unique_ptr<MemorySIDStore>> NewMemorySIDStore(Clock* clock);

  struct SidEntry {
    Reservation reservation;
    base::WallTime until;
    bool active = false;
  };

  std::mutex mu_;
  std::map<crypto::Sha256Digest, SidEntry> entries_;  // guarded by mu_
  Clock& clock_;
};

// "noise_state" when the clock is missing.
base::Result<std::unique_ptr<MemorySIDStore>> NewMemorySIDStore(Clock* clock);

}  // namespace quorlet::noisex
