// The timers a component is handed: one-shot timers and periodic tickers,
// made through one seam so that a test can hand over a fake clock's.
#pragma once

#include <memory>

#include "base/clock.h"
#include "base/ticker.h"

namespace quorlet::base {

class Timers {
 public:
  virtual ~Timers() = default;
  // A one-shot timer that is already running; its C() is set when it fires.
  virtual std::unique_ptr<Timer> NewTimer(Duration d) = 0;
  // A ticker that is already running; period must be positive.
  virtual std::unique_ptr<Ticker> NewTicker(Duration period) = 0;
};

// Timers on a clock's one-shot timers; the system clock's by default.
class RealTimers final : public Timers {
 public:
  explicit RealTimers(Clock& clock = SystemClock()) : clock_(clock) {}
  std::unique_ptr<Timer> NewTimer(Duration d) override;
  std::unique_ptr<Ticker> NewTicker(Duration period) override;

 private:
  Clock& clock_;
};

}  // namespace quorlet::base
