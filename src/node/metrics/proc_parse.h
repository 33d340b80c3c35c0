// Parsers of the kernel's text tables under /proc. Pure functions over the
// file contents, so the readings can be checked against fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/metrics/provider.h"

namespace quorlet::node::metrics {

// a - b, or 0 where the kernel's figures (as some containers report them)
// would make it negative.
inline uint64_t SubtractOrZero(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Cumulative CPU times of the aggregate "cpu" line of /proc/stat, in ticks.
struct CpuTimes {
  double total = 0;  // all ten times less guest and guest_nice
  double busy = 0;   // total less idle and iowait
};
base::Result<CpuTimes> ParseCpuTimes(std::string_view stat);
// The busy share between two readings, 0 to 100.
double CpuBusyPercent(const CpuTimes& prev, const CpuTimes& cur);

// The first field of /proc/loadavg.
std::optional<double> ParseLoadavg(std::string_view loadavg);

// Used and total memory in bytes from /proc/meminfo; swap is left 0.
MemoryReading ParseMeminfo(std::string_view meminfo);

struct MountEntry {
  std::string mount_point;  // octal escapes decoded
  std::string fstype;
  std::string source;
};
base::Result<std::vector<MountEntry>> ParseMountinfo(std::string_view mountinfo);
// File-system types that are backed by devices: listed without "nodev",
// and "zfs" although marked.
std::set<std::string> ParseDeviceFilesystems(std::string_view filesystems);

// Received and sent bytes of /proc/net/dev, summed over every interface but
// the loopback ("lo" and "lo:..." names).
base::Result<ByteCounters> ParseNetDev(std::string_view netdev);
// The IP totals over all interfaces, loopback included, of /proc/net/netstat
// (IpExt InOctets and OutOctets).
base::Result<ByteCounters> ParseNetstatOctets(std::string_view netstat);
// Sectors read and written of /proc/diskstats, times 512, over every line
// of at least 14 fields.
base::Result<ByteCounters> ParseDiskstats(std::string_view diskstats);

}  // namespace quorlet::node::metrics
