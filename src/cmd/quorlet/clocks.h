// The trust clocks the commands and daemons hand to their components: a
// clock over a time function. Only its wall time is its own; durations and
// timers run on the system clock.
#pragma once

#include <functional>
#include <memory>

#include "base/clock.h"
#include "trust/clock.h"

namespace quorlet::cmd {

class NodeClock final : public trust::Clock {
 public:
  explicit NodeClock(std::function<base::WallTime()> now) : now_(std::move(now)) {}

  base::WallTime Now() const override { return now_(); }
  base::SteadyTime Steady() const override;
  std::unique_ptr<base::Timer> AfterFunc(base::Duration d, std::function<void()> fn) override;

 private:
  std::function<base::WallTime()> now_;
};

// The daemons' clock: the system's wall time.
NodeClock SystemNodeClock();

// A command's clock, frozen at the instant the command took.
NodeClock CliClock(base::WallTime now);

}  // namespace quorlet::cmd
