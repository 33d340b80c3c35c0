// One-shot timers for the terminal pump and its watchers, made by a Timers
// seam so tests can drive them with a fake clock.
#pragma once

#include <memory>

#include "base/clock.h"
#include "node/term/latch.h"

namespace quorlet::node::term {

class Timer {
 public:
  virtual ~Timer() = default;
  // Closes once, when the timer fires.
  virtual Latch C() const = 0;
  // True when the timer was still pending.
  virtual bool Stop() = 0;
};

class Timers {
 public:
  virtual ~Timers() = default;
  // A timer that is already running.
  virtual std::unique_ptr<Timer> NewTimer(base::Duration d) = 0;
};

// Timers over a clock's one-shot timers; the system clock's by default.
class RealTimers final : public Timers {
 public:
  explicit RealTimers(base::Clock& clock = base::SystemClock()) : clock_(clock) {}
  std::unique_ptr<Timer> NewTimer(base::Duration d) override;

 private:
  base::Clock& clock_;
};

}  // namespace quorlet::node::term
