// The host's readings: the kernel's tables under /proc, file-system
// statistics and the system-information call. The root path and the
// system-information call are seams, so tests read fixture trees.
#pragma once

#include <sys/sysinfo.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "node/metrics/provider.h"

namespace quorlet::node::metrics {

// Whether a file-system type is a pseudo file system that never counts as
// a disk (trimmed, without regard to case; the empty type included).
bool IsExcludedFS(std::string_view fstype);

using SysinfoFunc = std::function<int(struct sysinfo&)>;

class SystemProvider : public Provider {
 public:
  // The running host.
  SystemProvider();
  // The tree under root (its proc/... files and mount points).
  SystemProvider(std::string root, SysinfoFunc sysinfo);

  base::Result<double> CPUPercent(const base::Context& ctx) override;
  base::Result<std::vector<DiskPoint>> Disk(const base::Context& ctx) override;
  base::Result<ByteCounters> DiskIOCounters(const base::Context& ctx) override;
  base::Result<double> Load1(const base::Context& ctx) override;
  base::Result<MemoryReading> Memory(const base::Context& ctx) override;
  base::Result<ByteCounters> NetCounters(const base::Context& ctx) override;

  // The previous CPU times that each CPU reading is measured against.
  struct CpuBaseline;

 private:
  base::Result<std::string> ReadProc(std::string_view name) const;

  const std::string root_;  // prefix of every path; empty for "/"
  const SysinfoFunc sysinfo_;
  // One per process for the host, shared by every provider and sampler.
  const std::shared_ptr<CpuBaseline> cpu_;
};

}  // namespace quorlet::node::metrics
