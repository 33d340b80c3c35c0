// Readings of the host's /proc texts, apart from the files so that each
// rule can be tried on a fixed text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "node/exec/system_info.h"

namespace quorlet::node::exec {

// The text after the first ":" of the first line of /proc/cpuinfo that
// begins with "model name", "Model" or "Hardware", trimmed; "unknown" when
// there is none.
std::string CPUModel(std::string_view cpuinfo);

// MemTotal of /proc/meminfo in bytes: the first "MemTotal:" line whose
// second field is a decimal number of kB; 0 when there is none.
uint64_t MemTotal(std::string_view meminfo);

// The whole seconds of /proc/uptime's first field; 0 for an empty text.
base::Result<uint64_t> UptimeSeconds(std::string_view uptime);

// What statfs reports for one mount point.
struct FsUsage {
  int64_t block_size = 0;
  uint64_t blocks = 0;
  uint64_t free_blocks = 0;
};
// nullopt when the mount point cannot be asked.
using StatFS = std::function<std::optional<FsUsage>(const std::string& mount)>;

// The real file systems of /proc/mounts in their order, each mount point
// once: pseudo and memory file systems, FUSE mounts, relative mount points
// and file systems without size are left out.
std::vector<DiskInfo> ListDisks(std::string_view mounts, const StatFS& statfs);

}  // namespace quorlet::node::exec
