// Restricted mode: a node is restricted until it has synced its trust chain,
// and again whenever that sync is more than 600 s old or lies in the future.
#pragma once

#include <optional>

#include "base/clock.h"
#include "trust/clock.h"

namespace quorlet::trust {

// `last_sync` is empty until the first sync, which counts as restricted.
bool Restricted(std::optional<base::WallTime> last_sync, const Clock& clock);
bool RestrictedAt(std::optional<base::WallTime> last_sync, base::WallTime now);

}  // namespace quorlet::trust
