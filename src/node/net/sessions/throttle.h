// The byte-rate throttle of one device session, shared by both directions:
// a bucket that holds one second's worth of bytes, refills with time and
// may run into debt, which later takes wait off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::net {

inline constexpr int64_t kDefaultBytesPerSecond = 10'000'000;
// One refill counts at most this much elapsed time.
inline constexpr auto kMaxRefill = std::chrono::seconds(60);

// Waits d, or less when ctx ends first (then it fails with ctx's error).
using WaitFunc = std::function<base::Status(const base::Context& ctx, base::Duration d)>;

class Throttle {
 public:
  // A rate of zero or less is kDefaultBytesPerSecond; without a wait it
  // sleeps on clock. The bucket starts full.
  Throttle(int64_t rate, base::Clock& clock, WaitFunc wait);
  Throttle(const Throttle&) = delete;
  Throttle& operator=(const Throttle&) = delete;

  // Takes n bytes; waits while they are not covered, failing only when
  // ctx ends during that wait.
  base::Status Take(const base::Context& ctx, size_t n);

 private:
  void RefillLocked();

  std::mutex mu_;
  const int64_t rate_;
  const int64_t burst_;
  int64_t avail_;          // guarded by mu_; negative is a debt
  int64_t carry_ = 0;      // guarded by mu_; rate × nanoseconds short of a whole byte
  base::SteadyTime last_;  // guarded by mu_; the last refill
  base::Clock& clock_;
  const WaitFunc wait_;
};

}  // namespace quorlet::node::net
