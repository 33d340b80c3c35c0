/*
 * Compares the last sync with one clock reading; an age of exactly 600 s still passes.
 */
#include "trust/policy.h"

#include <chrono>

namespace quorlet::trust {

bool Restricted(std::optional<base::WallTime> last_sync, const Clock& clock) {
  return RestrictedAt(last_sync, clock.Now());
}

bool RestrictedAt(std::optional<base::WallTime> last_sync, base::WallTime now) {
  if (!last_sync) return true;
  // A future sync has a negative age, which the second test alone would let through.
  return *last_sync > now || now - *last_sync > std::chrono::seconds(600);
}

}  // namespace quorlet::trust
