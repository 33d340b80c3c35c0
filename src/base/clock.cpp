/*
 * Runs the process's real timers on one background thread and adds durations without overflow.
 * AfterFunc queues a function under its steady due time and an id; the timer it returns holds the
 * same pair, which Stop uses to take the entry out. Functions run one after another, so a slow one
 * delays those behind it.
 */
#include "base/clock.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorlet::base {
namespace {

// One thread runs every real timer of the process, earliest first.
class TimerService {
 public:
  static TimerService& Get() {
    // Never destroyed: timers may still be stopped during static destruction.
    static TimerService* service = new TimerService();
    return *service;
  }

  uint64_t Add(SteadyTime due, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    uint64_t id = next_id_++;
    queue_.emplace(std::make_pair(due, id), std::move(fn));
    cv_.notify_one();
    return id;
  }

  // False once Loop has taken the entry, even while its function still runs: nothing here waits
  // for it to return.
  bool Remove(SteadyTime due, uint64_t id) {
    std::lock_guard lock(mu_);
    return queue_.erase(std::make_pair(due, id)) > 0;
  }

 private:
  TimerService() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      // A copy: the timer may be stopped, and its entry freed, while we wait.
      const SteadyTime due = first->first.first;
      // Add's notify ends the wait and the head is read again: with 10 s left, a new timer due in
      // 3 s cuts the wait to 3 s.
      if (due > std::chrono::steady_clock::now()) {
        cv_.wait_until(lock, due);
        continue;
      }
      auto fn = std::move(first->second);
      queue_.erase(first);
      // fn may add or stop timers, which locks mu_; holding it here would deadlock.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  // The id keeps timers with equal due times apart.
  std::map<std::pair<SteadyTime, uint64_t>, std::function<void()>> queue_;
  uint64_t next_id_ = 1;
};

class RealTimer : public Timer {
 public:
  RealTimer(SteadyTime due, uint64_t id, Event fired)
      : Timer(std::move(fired)), due_(due), id_(id) {}
  ~RealTimer() override { Stop(); }
  bool Stop() override { return TimerService::Get().Remove(due_, id_); }

 private:
  SteadyTime due_;
  uint64_t id_;
};

class RealClock : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  SteadyTime Steady() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Timer> AfterFunc(Duration d, std::function<void()> fn) override {
    SteadyTime due = AddSaturated(std::chrono::steady_clock::now(), d);
    Event fired;
    uint64_t id = TimerService::Get().Add(due, [fn = std::move(fn), fired] {
      if (fn) fn();
      fired.Set();
    });
    return std::make_unique<RealTimer>(due, id, fired);
  }
};

}  // namespace

Duration SecondsSaturated(int64_t seconds) {
  constexpr int64_t kMax =
      std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count();
  // kMax is 9223372036, so 10000000000 seconds becomes Duration::max().
  if (seconds > kMax) return Duration::max();
  if (seconds < -kMax) return Duration::min();
  return std::chrono::seconds(seconds);
}

Duration AddSaturated(Duration a, Duration b) {
  // Compares before adding, since signed overflow is undefined: a = max - 5 and b = 10 give a >
  // max - 10, so the result is max.
  if (b > Duration::zero() && a > Duration::max() - b) return Duration::max();
  if (b < Duration::zero() && a < Duration::min() - b) return Duration::min();
  return a + b;
}

SteadyTime AddSaturated(SteadyTime t, Duration d) {
  return SteadyTime(AddSaturated(t.time_since_epoch(), d));
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace quorlet::base
