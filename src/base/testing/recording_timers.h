// Timers on a (fake) clock that keep the period of every ticker made, so
// that a test can tell when a task has started its ticker and with what.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/timers.h"

namespace quorlet::base::testing {

class RecordingTimers final : public Timers {
 public:
  explicit RecordingTimers(Clock& clock) : timers_(clock) {}

  std::unique_ptr<Timer> NewTimer(Duration d) override { return timers_.NewTimer(d); }
  std::unique_ptr<Ticker> NewTicker(Duration period) override;

  std::vector<Duration> TickerPeriods() const;
  // Blocks (in real time, up to `limit`) until n tickers have been made.
  bool WaitForTickers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  RealTimers timers_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Duration> periods_;  // guarded by mu_
};

}  // namespace quorlet::base::testing
