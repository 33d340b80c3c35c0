// Periodic tickers for the metrics loops, made by a TimerFactory so tests
// can drive them with a fake clock.
#pragma once

#include <memory>

#include "base/chan.h"
#include "base/clock.h"

namespace quorlet::node::metrics {

using TickQueue = base::Chan<base::WallTime>;

class Ticker {
 public:
  virtual ~Ticker() = default;
  // Receives the time once a period. It holds one undelivered tick; ticks
  // that find it full are dropped.
  virtual std::shared_ptr<TickQueue> C() const = 0;
  // Ends the deliveries; the queue stays open.
  virtual void Stop() = 0;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  // period must be positive.
  virtual std::unique_ptr<Ticker> NewTicker(base::Duration period) = 0;
};

// Tickers driven by a clock's one-shot timers; the system clock's by default.
class RealTimers : public TimerFactory {
 public:
  explicit RealTimers(base::Clock& clock = base::SystemClock()) : clock_(clock) {}
  std::unique_ptr<Ticker> NewTicker(base::Duration period) override;

 private:
  base::Clock& clock_;
};

}  // namespace quorlet::node::metrics
