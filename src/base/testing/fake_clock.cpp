/*
 * Keeps pending timers in a map ordered by due time and runs them from Advance. One mutex guards
 * both times and the map, but callbacks run with it released, so they may use the clock
 * themselves. Each timer handle refers back to the clock by id, so the clock must outlive its
 * handles.
 */
#include "base/testing/fake_clock.h"

namespace quorlet::base::testing {

class FakeClock::FakeTimer : public Timer {
 public:
  FakeTimer(FakeClock* clock, uint64_t id, Event fired)
      : Timer(std::move(fired)), clock_(clock), id_(id) {}
  ~FakeTimer() override { Stop(); }
  bool Stop() override { return clock_->Remove(id_); }

 private:
  FakeClock* clock_;
  uint64_t id_;
};

FakeClock::FakeClock(WallTime start) : wall_(start), steady_(std::chrono::hours(1000)) {}

WallTime FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return wall_;
}

SteadyTime FakeClock::Steady() const {
  std::lock_guard lock(mu_);
  return steady_;
}

std::unique_ptr<Timer> FakeClock::AfterFunc(Duration d, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  uint64_t id = next_id_++;
  Event fired;
  // The id in the key keeps timers due at the same moment apart and fires them in the order they
  // were added. The event is set after the callback has returned.
  timers_.emplace(std::make_pair(AddSaturated(steady_, d), id), [fn = std::move(fn), fired] {
    if (fn) fn();
    fired.Set();
  });
  cv_.notify_all();
  return std::make_unique<FakeTimer>(this, id, fired);
}

// False means the timer has already been taken out to fire or was stopped before; ids are not
// reused, so a repeated Stop is harmless.
bool FakeClock::Remove(uint64_t id) {
  std::lock_guard lock(mu_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return true;
    }
  }
  return false;
}

void FakeClock::Advance(Duration d) {
  std::unique_lock lock(mu_);
  SteadyTime target = steady_ + d;
  WallTime wall_target = wall_ + std::chrono::duration_cast<WallTime::duration>(d);
  for (;;) {
    // Looked up afresh each round, since a callback may add or remove timers. Advancing 10 s with
    // a timer that rearms itself every 3 s fires it at 3, 6 and 9.
    auto first = timers_.begin();
    if (first == timers_.end() || first->first.first > target) break;
    // Time moves to each timer's due point before it fires.
    auto step = first->first.first - steady_;
    steady_ = first->first.first;
    wall_ += std::chrono::duration_cast<WallTime::duration>(step);
    auto fn = std::move(first->second);
    timers_.erase(first);
    lock.unlock();
    fn();
    lock.lock();
  }
  steady_ = target;
  wall_ = wall_target;
}

void FakeClock::SetWall(WallTime t) {
  std::lock_guard lock(mu_);
  wall_ = t;
}

std::optional<Duration> FakeClock::UntilNextTimer() const {
  std::lock_guard lock(mu_);
  if (timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first - steady_;
}

size_t FakeClock::PendingTimers() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

bool FakeClock::WaitForTimers(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return timers_.size() >= n; });
}

}  // namespace quorlet::base::testing
