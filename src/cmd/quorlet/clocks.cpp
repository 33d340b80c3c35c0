/*
 * Binds the clock's steady time and timers to the system clock, so a timer set through a CliClock
 * still runs while its Now stands still.
 */
#include "cmd/quorlet/clocks.h"

namespace quorlet::cmd {

base::SteadyTime NodeClock::Steady() const { return base::SystemClock().Steady(); }

std::unique_ptr<base::Timer> NodeClock::AfterFunc(base::Duration d, std::function<void()> fn) {
  return base::SystemClock().AfterFunc(d, std::move(fn));
}

NodeClock SystemNodeClock() {
  return NodeClock([] { return base::SystemClock().Now(); });
}

NodeClock CliClock(base::WallTime now) {
  return NodeClock([now] { return now; });
}

}  // namespace quorlet::cmd
