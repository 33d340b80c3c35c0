/*
 * Reads host metrics from the proc files under a root directory, with sysinfo and statfs for what
 * those don't give. Each reading fails at once if the context has ended, then hands file text to a
 * parser and adjusts the result where needed. CPU use depends on earlier calls: it is measured
 * against a stored baseline, which default-constructed providers share and a provider made with a
 * root takes afresh.
 */
#include "node/metrics/system_provider.h"

#include <sys/statfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <set>

#include "base/format.h"
#include "base/fs.h"
#include "node/metrics/proc_parse.h"

namespace quorlet::node::metrics {

struct SystemProvider::CpuBaseline {
  std::mutex mu;
  CpuTimes prev;  // guarded by mu; zero when the first reading failed
};

namespace {

// An unreadable or unparsable file is no error here; the baseline stays zero, and the first
// percentage then covers the time since boot.
std::shared_ptr<SystemProvider::CpuBaseline> NewBaseline(const std::string& root) {
  auto b = std::make_shared<SystemProvider::CpuBaseline>();
  if (auto stat = base::ReadFile(root + "/proc/stat")) {
    if (auto times = ParseCpuTimes(*stat)) b->prev = *times;
  }
  return b;
}

// The host's baseline, taken when the first host provider is made (the
// metrics service's start).
std::shared_ptr<SystemProvider::CpuBaseline> HostBaseline() {
  static const std::shared_ptr<SystemProvider::CpuBaseline> baseline = NewBaseline("");
  return baseline;
}

}  // namespace

// Trims and lowers the name before the search, so TmpFS with spaces around it matches tmpfs; an
// empty name counts as excluded.
bool IsExcludedFS(std::string_view fstype) {
  static constexpr std::array<std::string_view, 24> kPseudo = {
      "autofs",  "binfmt_misc", "bpf",    "cgroup",     "cgroup2", "configfs",
      "debugfs", "devfs",       "devtmpfs", "efivarfs", "fusectl", "hugetlbfs",
      "mqueue",  "nsfs",        "overlay", "proc",      "pstore",  "ramfs",
      "securityfs", "squashfs", "subfs",  "sysfs",      "tmpfs",   "tracefs"};
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!fstype.empty() && space(fstype.front())) fstype.remove_prefix(1);
  while (!fstype.empty() && space(fstype.back())) fstype.remove_suffix(1);
  std::string lower(fstype);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.empty() || std::find(kPseudo.begin(), kPseudo.end(), lower) != kPseudo.end();
}

SystemProvider::SystemProvider()
    : sysinfo_([](struct sysinfo& info) { return ::sysinfo(&info); }), cpu_(HostBaseline()) {}

// A root of / becomes empty, so paths don't start with two slashes. root_ must be declared before
// cpu_, whose baseline is read through it.
SystemProvider::SystemProvider(std::string root, SysinfoFunc sysinfo)
    : root_(root == "/" ? "" : std::move(root)),
      sysinfo_(std::move(sysinfo)),
      cpu_(NewBaseline(root_)) {}

base::Result<std::string> SystemProvider::ReadProc(std::string_view name) const {
  return base::ReadFile(root_ + "/proc/" + std::string(name));
}

base::Result<double> SystemProvider::CPUPercent(const base::Context& ctx) {
  Q_TRY(ctx.Err());
  Q_ASSIGN_OR_RETURN(std::string stat, ReadProc("stat"));
  Q_ASSIGN_OR_RETURN(CpuTimes now, ParseCpuTimes(stat));
  double pct;
  {
    // Comparing and replacing under one lock makes each call measure from the one before,
    // whichever provider sharing the baseline made it.
    std::lock_guard lock(cpu_->mu);
    pct = CpuBusyPercent(cpu_->prev, now);
    cpu_->prev = now;
  }
  // NaN needs its own test: it compares false with any number and would pass through std::min.
  if (std::isnan(pct) || pct < 0) return 0.0;
  return std::min(pct, 100.0);
}

base::Result<double> SystemProvider::Load1(const base::Context& ctx) {
  Q_TRY(ctx.Err());
  std::optional<double> load;
  auto text = ReadProc("loadavg");
  if (text) load = ParseLoadavg(*text);
  if (!load) {
    struct sysinfo info {};
    if (sysinfo_(info) != 0) {
      base::Error err = base::Errorf("sysinfo: %w", base::Error::Errno(errno));
      // When loadavg was readable but didn't parse, there is no read error to join, so sysinfo's
      // stands alone.
      return base::Fail(text ? err : base::Join({text.error(), err}));
    }
    // Fixed point with 16 fractional bits: 98304 gives 1.5.
    load = static_cast<double>(info.loads[0]) / 65536.0;
  }
  if (std::isnan(*load) || *load < 0) return 0.0;
  return *load;
}

base::Result<MemoryReading> SystemProvider::Memory(const base::Context& ctx) {
  Q_TRY(ctx.Err());
  Q_ASSIGN_OR_RETURN(std::string meminfo, ReadProc("meminfo"));
  MemoryReading m = ParseMeminfo(meminfo);
  struct sysinfo info {};
  // A failed sysinfo doesn't fail the reading; swap_used keeps what the parser left there.
  if (sysinfo_(info) == 0) {
    m.swap_used = SubtractOrZero(info.totalswap, info.freeswap) * info.mem_unit;
  }
  return m;
}

base::Result<std::vector<DiskPoint>> SystemProvider::Disk(const base::Context& ctx) {
  Q_TRY(ctx.Err());
  auto table = ReadProc("1/mountinfo");
  if (!table) table = ReadProc("self/mountinfo");
  if (!table) return base::Fail(table.error());
  Q_ASSIGN_OR_RETURN(std::vector<MountEntry> mounts, ParseMountinfo(*table));
  Q_ASSIGN_OR_RETURN(std::string types_text, ReadProc("filesystems"));
  const std::set<std::string> device_types = ParseDeviceFilesystems(types_text);

  std::vector<DiskPoint> disks;
  std::set<std::string> seen;
  for (const MountEntry& m : mounts) {
    if (m.source == "none" || !device_types.contains(m.fstype) || IsExcludedFS(m.fstype)) continue;
    // The first accepted entry for a mount point wins, even if its statfs fails below.
    if (!seen.insert(m.mount_point).second) continue;
    struct statfs st {};
    // With root /host, the mount /data is measured at /host/data but reported as /data. One that
    // can't be measured is left out.
    if (::statfs((root_ + m.mount_point).c_str(), &st) != 0) continue;
    const uint64_t bsize = static_cast<uint64_t>(st.f_bsize);
    // With 4096-byte blocks, 1000 in all and 250 free, this gives 3072000 used of 4096000. f_bfree
    // counts blocks reserved for root as free.
    disks.push_back(DiskPoint{m.mount_point, SubtractOrZero(st.f_blocks, st.f_bfree) * bsize,
                              static_cast<uint64_t>(st.f_blocks) * bsize});
  }
  std::sort(disks.begin(), disks.end(),
            [](const DiskPoint& a, const DiskPoint& b) { return a.mount < b.mount; });
  return disks;
}

base::Result<ByteCounters> SystemProvider::NetCounters(const base::Context& ctx) {
  Q_TRY(ctx.Err());
  auto read = [&](std::string_view name, auto parse) -> base::Result<ByteCounters> {
    Q_ASSIGN_OR_RETURN(std::string text, ReadProc(name));
    return parse(text);
  };
  auto per_interface = read("net/dev", ParseNetDev);
  if (per_interface) return *per_interface;
  if (auto totals = read("net/netstat", ParseNetstatOctets)) return *totals;
  // Reports the failure of net/dev, the preferred source, and drops that of the fallback.
  return base::Fail(per_interface.error());
}

base::Result<ByteCounters> SystemProvider::DiskIOCounters(const base::Context& ctx) {
  Q_TRY(ctx.Err());
  Q_ASSIGN_OR_RETURN(std::string text, ReadProc("diskstats"));
  return ParseDiskstats(text);
}

}  // namespace quorlet::node::metrics
