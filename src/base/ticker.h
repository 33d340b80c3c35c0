// A periodic ticker on a clock's one-shot timers: it delivers the clock's
// wall time once a period on a queue that holds one undelivered tick.
#pragma once

#include <memory>

#include "base/chan.h"
#include "base/clock.h"

namespace quorlet::base {

using TickQueue = Chan<WallTime>;

class Ticker {
 public:
  // The first tick is due one period from now; period must be positive.
  Ticker(Clock& clock, Duration period);
  ~Ticker();  // Stop
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Ticks that find the queue full are dropped.
  std::shared_ptr<TickQueue> C() const;
  // Ends the deliveries; the queue stays open.
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorlet::base
