// The reading seam of the sampler: host figures at one moment.
#pragma once

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/metrics/point.h"

namespace quorlet::node::metrics {

struct MemoryReading {
  uint64_t used = 0;
  uint64_t total = 0;
  uint64_t swap_used = 0;
};

// Cumulative byte counters: received and sent, or read and written.
struct ByteCounters {
  uint64_t in = 0;
  uint64_t out = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Busy share of all CPUs in percent, 0 to 100.
  virtual base::Result<double> CPUPercent(const base::Context& ctx) = 0;
  // Mounted file systems, sorted by mount point.
  virtual base::Result<std::vector<DiskPoint>> Disk(const base::Context& ctx) = 0;
  // Bytes read and written.
  virtual base::Result<ByteCounters> DiskIOCounters(const base::Context& ctx) = 0;
  // One-minute load average, never negative.
  virtual base::Result<double> Load1(const base::Context& ctx) = 0;
  virtual base::Result<MemoryReading> Memory(const base::Context& ctx) = 0;
  // Bytes received and sent.
  virtual base::Result<ByteCounters> NetCounters(const base::Context& ctx) = 0;
};

}  // namespace quorlet::node::metrics
