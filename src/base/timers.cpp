/*
 * One-shot timers get no function to run, so their owner watches C() instead.
 */
#include "base/timers.h"

namespace quorlet::base {

std::unique_ptr<Timer> RealTimers::NewTimer(Duration d) { return clock_.AfterFunc(d, nullptr); }

std::unique_ptr<Ticker> RealTimers::NewTicker(Duration period) {
  return std::make_unique<Ticker>(clock_, period);
}

}  // namespace quorlet::base
