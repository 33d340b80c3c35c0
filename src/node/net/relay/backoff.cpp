/*
 * Computes each wait as initial times multiplier to the power of the attempts so far, capped at
 * max and spread by random jitter. The count and the calculation share one mutex.
 */
#include "node/net/relay/backoff.h"

#include <array>
#include <chrono>
#include <cmath>

#include "crypto/random.h"

namespace quorlet::node::net {

base::Duration Backoff::NextDelay() {
  std::lock_guard lock(mu_);
  double base_ns = static_cast<double>(initial.count()) * std::pow(multiplier, attempt_);
  // Capped while still a double, since a high attempt count gives a value too large for int64_t.
  if (base_ns > static_cast<double>(max.count())) base_ns = static_cast<double>(max.count());
  const base::Duration base{static_cast<int64_t>(base_ns)};
  base::Duration delay = base;
  if (!no_jitter && jitter_frac > 0 && reader) {
    std::array<uint8_t, 8> bytes{};
    if (reader(bytes)) {
      uint64_t n = 0;
      for (uint8_t b : bytes) n = n << 8 | b;
      // The top 53 bits fit a double exactly, so u lies in [0, 1) and 0.5 leaves base unchanged.
      const double u = static_cast<double>(n >> 11) * 0x1p-53;
      delay = base::Duration{
          static_cast<int64_t>(((2 * u - 1) * jitter_frac + 1) * static_cast<double>(base.count()))};
    }
  }
  // Jitter may pass the cap: 60 s times 1.1 is cut back to 60 s.
  if (delay > max) delay = max;
  if (delay <= base::Duration::zero()) delay = initial;
  ++attempt_;
  return delay;
}

void Backoff::Reset() {
  std::lock_guard lock(mu_);
  attempt_ = 0;
}

std::shared_ptr<Backoff> NewBackoff() {
  auto b = std::make_shared<Backoff>();
  b->initial = std::chrono::seconds(1);
  b->max = std::chrono::seconds(60);
  b->multiplier = 2;
  b->jitter_frac = 0.2;
  b->reader = [](std::span<uint8_t> out) { return crypto::RandomBytes(out); };
  return b;
}

}  // namespace quorlet::node::net
