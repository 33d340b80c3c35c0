/*
 * Answers host questions from system calls and /proc, asking anew on each call except for the CPU
 * count, which is fixed at static initialisation. The code here does the I/O and hands the text to
 * the parsers of proc_text.h, which know the formats. A failed read or call becomes the method's
 * error, save in CPU(), where a missing /proc/cpuinfo yields the model "unknown".
 */
#include "node/exec/system_info.h"

#include <sched.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/fs.h"
#include "node/exec/proc_text.h"

namespace quorlet::node::exec {
namespace {

int CountProcessCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can hold fewer CPUs than are online. The call fails when the kernel's mask
  // does not fit cpu_set_t; the online count, or 1, then stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// Counted once, when the process starts.
const int kProcessCPUs = CountProcessCPUs();

std::optional<FsUsage> StatMount(const std::string& mount) {
  struct statfs st;
  // ListDisks leaves out a mount that gives nullopt.
  if (::statfs(mount.c_str(), &st) != 0) return std::nullopt;
  return FsUsage{static_cast<int64_t>(st.f_bsize), static_cast<uint64_t>(st.f_blocks),
                 static_cast<uint64_t>(st.f_bfree)};
}

}  // namespace

base::Result<CPUInfo> DefaultSystemInfoProvider::CPU() {
  auto cpuinfo = base::ReadFile("/proc/cpuinfo");
  return CPUInfo{cpuinfo ? CPUModel(*cpuinfo) : "unknown", kProcessCPUs};
}

base::Result<std::vector<DiskInfo>> DefaultSystemInfoProvider::Disks() {
  Q_ASSIGN_OR_RETURN(std::string mounts, base::ReadFile("/proc/mounts"));
  return ListDisks(mounts, StatMount);
}

base::Result<std::string> DefaultSystemInfoProvider::Hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed array is kept out of the call, so a truncated name is still
  // terminated.
  if (::gethostname(name, sizeof name - 1) != 0) return base::Fail(base::Error::Errno(errno));
  return std::string(name);
}

base::Result<std::string> DefaultSystemInfoProvider::Kernel() {
  struct utsname uts;
  if (::uname(&uts) != 0) return base::Fail(base::Error::Errno(errno));
  return std::string(uts.release, ::strnlen(uts.release, sizeof uts.release));
}

base::Result<uint64_t> DefaultSystemInfoProvider::Memory() {
  Q_ASSIGN_OR_RETURN(std::string meminfo, base::ReadFile("/proc/meminfo"));
  return MemTotal(meminfo);
}

base::Result<uint64_t> DefaultSystemInfoProvider::Uptime() {
  Q_ASSIGN_OR_RETURN(std::string uptime, base::ReadFile("/proc/uptime"));
  return UptimeSeconds(uptime);
}

}  // namespace quorlet::node::exec
