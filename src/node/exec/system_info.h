// Host facts for "node.info": the provider interface and the default one
// that reads the running host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorlet::node::exec {

// One real mounted file system.
struct DiskInfo {
  std::string mount;
  uint64_t total = 0;  // bytes
  uint64_t used = 0;   // bytes

  friend bool operator==(const DiskInfo&, const DiskInfo&) = default;
};

struct CPUInfo {
  std::string model;  // "unknown" when not found
  int count = 0;      // CPUs the process may use
};

class SystemInfoProvider {
 public:
  virtual ~SystemInfoProvider() = default;
  virtual base::Result<CPUInfo> CPU() = 0;
  virtual base::Result<std::vector<DiskInfo>> Disks() = 0;
  virtual base::Result<std::string> Hostname() = 0;
  virtual base::Result<std::string> Kernel() = 0;
  virtual base::Result<uint64_t> Memory() = 0;  // bytes
  virtual std::string OS() = 0;
  virtual base::Result<uint64_t> Uptime() = 0;  // whole seconds since boot
};

// Reads the host: uname, /proc and statfs. No state.
class DefaultSystemInfoProvider final : public SystemInfoProvider {
 public:
  // The CPU count is the one taken at process start; the model comes from
  // /proc/cpuinfo, and this never fails.
  base::Result<CPUInfo> CPU() override;
  base::Result<std::vector<DiskInfo>> Disks() override;
  base::Result<std::string> Hostname() override;
  base::Result<std::string> Kernel() override;
  base::Result<uint64_t> Memory() override;
  std::string OS() override { return "linux"; }
  base::Result<uint64_t> Uptime() override;
};

}  // namespace quorlet::node::exec
