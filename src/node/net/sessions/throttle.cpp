/*
 * Charges each take to the bucket at once, even below zero, and then waits outside the lock for
 * the time the shortfall takes to earn. Because the debt is booked before the wait, concurrent
 * takers each see the debts before theirs and wait correspondingly longer.
 */
#include "node/net/sessions/throttle.h"

#include <algorithm>
#include <limits>

namespace quorlet::node::net {
namespace {

using Wide = __int128;

constexpr Wide kNanosPerSecond = 1'000'000'000;

int64_t ClampToInt64(Wide v) {
  constexpr Wide kMin = std::numeric_limits<int64_t>::min();
  constexpr Wide kMax = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::clamp(v, kMin, kMax));
}

}  // namespace

Throttle::Throttle(int64_t rate, base::Clock& clock, WaitFunc wait)
    : rate_(rate > 0 ? rate : kDefaultBytesPerSecond),
      burst_(rate_),
      avail_(rate_),
      last_(clock.Steady()),
      clock_(clock),
      wait_(wait ? std::move(wait) : WaitFunc([&clock](const base::Context& ctx, base::Duration d) {
        return base::Sleep(ctx, clock, d);
      })) {}

void Throttle::RefillLocked() {
  const base::SteadyTime now = clock_.Steady();
  const base::Duration elapsed = now - last_;
  if (elapsed <= base::Duration::zero()) return;
  // Time beyond the cap is lost for good, since last_ still moves to now.
  const base::Duration counted = std::min<base::Duration>(elapsed, kMaxRefill);
  // Wide arithmetic cannot overflow here, and the carry keeps the part of
  // a byte that low rates earn between takes.
  const Wide earned = Wide{rate_} * counted.count() + carry_;
  Wide avail = Wide{avail_} + earned / kNanosPerSecond;
  carry_ = static_cast<int64_t>(earned % kNanosPerSecond);
  // A full bucket also drops the fraction, so it never holds more than burst_.
  if (avail >= burst_) {
    avail = burst_;
    carry_ = 0;
  }
  avail_ = static_cast<int64_t>(avail);
  last_ = now;
}

base::Status Throttle::Take(const base::Context& ctx, size_t n) {
  Wide before;
  {
    std::lock_guard lock(mu_);
    RefillLocked();
    before = avail_;
    avail_ = ClampToInt64(before - Wide{n});
  }
  if (Wide{n} <= before) return base::Ok();
  // At 100 B/s, taking 150 from a full 100 waits 50 / 100 s = 500 ms. The bytes stay charged even
  // if the wait fails.
  const Wide wait = (Wide{n} - before) * kNanosPerSecond / rate_;
  return wait_(ctx, base::Duration(ClampToInt64(wait)));
}

}  // namespace quorlet::node::net
