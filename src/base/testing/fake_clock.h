// A hand-driven clock for tests: wall and steady time move only through
// Advance (both) or SetWall (wall only, as when a clock is set back).
// Timers due by Advance run in the caller's thread, earliest first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace quorlet::base::testing {

class FakeClock : public Clock {
 public:
  // 2026-01-02T03:04:05Z unless told otherwise.
  explicit FakeClock(WallTime start = WallTime(std::chrono::seconds(1767323045)));

  WallTime Now() const override;
  SteadyTime Steady() const override;
  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override;

  void Advance(Duration d);
  void SetWall(WallTime t);
  size_t PendingTimers() const;
  // How far the earliest pending timer lies ahead; none without timers.
  std::optional<Duration> UntilNextTimer() const;
  // Blocks (in real time, up to `limit`) until at least n timers are pending;
  // lets a test wait for a task to reach its timed wait without sleeping.
  bool WaitForTimers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  class FakeTimer;
  bool Remove(uint64_t id);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  WallTime wall_;                 // guarded by mu_
  SteadyTime steady_;             // guarded by mu_
  uint64_t next_id_ = 1;          // guarded by mu_
  std::map<std::pair<SteadyTime, uint64_t>, std::function<void()>> timers_;  // guarded by mu_
};

}  // namespace quorlet::base::testing
