// The clock through which the system reads the time. The trust chain, the
// audit log, the exec service and the Noise responder refuse to start
// without one; other components default to base::SystemClock().
#pragma once

#include "base/clock.h"

namespace quorlet::trust {

using Clock = base::Clock;

}  // namespace quorlet::trust
