// Time sources. Components take a Clock so tests can drive wall time and
// timers by hand; the wall clock is for timestamps and signatures, the
// steady clock for durations and time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "base/event.h"

namespace quorlet::base {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Conversions and sums that stop at the ends of the range instead of
// wrapping: a peer may name any number of seconds.
Duration SecondsSaturated(int64_t seconds);
Duration AddSaturated(Duration a, Duration b);
SteadyTime AddSaturated(SteadyTime t, Duration d);

// A one-shot timer. Destroying it stops it.
class Timer {
 public:
  virtual ~Timer() = default;
  // Prevents the function from running; false when it already ran or started.
  virtual bool Stop() = 0;
  // Set once the timer has fired and its function has returned.
  Event C() const { return fired_; }

 protected:
  // `fired` is the signal the clock sets after running the function.
  explicit Timer(Event fired) : fired_(std::move(fired)) {}

 private:
  const Event fired_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual SteadyTime Steady() const = 0;
  // Runs fn (which may be empty) once, on a timer thread, when d has passed
  // on this clock.
  virtual std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// The process's real clock.
Clock& SystemClock();

}  // namespace quorlet::base
