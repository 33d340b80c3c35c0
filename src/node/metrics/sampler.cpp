/*
 * Combines one set of provider readings into a Point stamped with a single clock reading. Gauges
 * such as load and memory are copied through, while the network and disk counters pass through
 * their own Previous baselines and come out as bytes per second. The lock covers both the readings
 * and the baseline updates, so concurrent samples run one after another.
 */
#include "node/metrics/sampler.h"

#include <chrono>

#include "base/time.h"

namespace quorlet::node::metrics {
namespace {

// (current - previous) / elapsed, truncated; 0 for a counter that went
// down (a reset, an interface gone) or no time passed.
uint64_t Rate(uint64_t previous, uint64_t current, double elapsed) {
  // The comparison must precede the subtraction, which would wrap for a counter that fell.
  if (elapsed <= 0 || current < previous) return 0;
  return static_cast<uint64_t>(static_cast<double>(current - previous) / elapsed);
}

}  // namespace

Sampler::Sampler(std::shared_ptr<Provider> provider, base::Clock& clock)
    : provider_(std::move(provider)), clock_(clock) {}

ByteCounters Sampler::Previous::Advance(base::WallTime now, ByteCounters current) {
  ByteCounters rate;
  if (has && time != base::WallTime{}) {
    const double elapsed = std::chrono::duration<double>(now - time).count();
    rate.in = Rate(bytes.in, current.in, elapsed);
    rate.out = Rate(bytes.out, current.out, elapsed);
  }
  // The baseline moves even when the rates were 0, so after a reset or a clock set back the next
  // call measures from here.
  time = now;
  bytes = current;
  has = true;
  return rate;
}

base::Result<Point> Sampler::Sample(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  const base::WallTime now = clock_.Now();
  Q_ASSIGN_OR_RETURN(double cpu, provider_->CPUPercent(ctx));
  Q_ASSIGN_OR_RETURN(double load1, provider_->Load1(ctx));
  Q_ASSIGN_OR_RETURN(MemoryReading mem, provider_->Memory(ctx));
  Q_ASSIGN_OR_RETURN(std::vector<DiskPoint> disk, provider_->Disk(ctx));
  Q_ASSIGN_OR_RETURN(ByteCounters net, provider_->NetCounters(ctx));
  Q_ASSIGN_OR_RETURN(ByteCounters io, provider_->DiskIOCounters(ctx));

  // Advancing waits until the last reading has succeeded, because any earlier return must leave
  // both baselines untouched.
  const ByteCounters net_rate = net_.Advance(now, net);
  const ByteCounters io_rate = io_.Advance(now, io);
  Point p;
  p.ts = base::UnixSeconds(now);
  p.cpu_pct = cpu;
  p.load1 = load1;
  p.mem_used = mem.used;
  p.mem_total = mem.total;
  p.swap_used = mem.swap_used;
  p.disk = std::move(disk);
  p.net = NetPoint{net_rate.in, net_rate.out};
  p.disk_io = DiskIOPoint{io_rate.in, io_rate.out};
  return p;
}

}  // namespace quorlet::node::metrics
