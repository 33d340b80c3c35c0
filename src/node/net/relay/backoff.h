// The delay between relay connection attempts: exponential with a cap and
// a random jitter, restarted after each successful authentication.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "base/clock.h"
#include "base/result.h"

namespace quorlet::node::net {

// Fills the whole span or fails.
using ByteSource = std::function<base::Status(std::span<uint8_t>)>;

class Backoff {
 public:
  base::Duration NextDelay();
  void Reset();

  // Set before the first NextDelay.
  base::Duration initial{0};
  base::Duration max{0};
  double multiplier = 0;
  double jitter_frac = 0;
  bool no_jitter = false;
  ByteSource reader;

 private:
  std::mutex mu_;
  int attempt_ = 0;  // guarded by mu_
};

// 1 s doubling to 60 s, ±20 % jitter from the system's random source.
std::shared_ptr<Backoff> NewBackoff();

}  // namespace quorlet::node::net
