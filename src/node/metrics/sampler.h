// Turns provider readings into Points, with byte counters made into
// per-second rates against the sampler's own previous reading.
#pragma once

#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/metrics/point.h"
#include "node/metrics/provider.h"

namespace quorlet::node::metrics {

class Sampler {
 public:
  Sampler(std::shared_ptr<Provider> provider, base::Clock& clock);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // One sample. A failed reading leaves the previous counters in place, so
  // the next rates cover the whole time since the last successful sample.
  base::Result<Point> Sample(const base::Context& ctx);

 private:
  // Counters of the previous successful sample, for one pair of rates.
  struct Previous {
    base::WallTime time{};
    ByteCounters bytes;
    bool has = false;

    // The rates since the previous reading; then `now` becomes it.
    ByteCounters Advance(base::WallTime now, ByteCounters current);
  };

  std::mutex mu_;  // held through a whole Sample
  const std::shared_ptr<Provider> provider_;
  base::Clock& clock_;
  Previous net_;  // guarded by mu_
  Previous io_;   // guarded by mu_
};

}  // namespace quorlet::node::metrics
