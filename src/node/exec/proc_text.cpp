/*
 * Turns the texts of /proc into numbers and disk records without opening any file. Each reader
 * splits its text into lines or fields and skips what does not fit, so one odd line does not spoil
 * the rest; only the uptime reading can fail. Sizes of file systems come from a function the
 * caller passes in.
 */
#include "node/exec/proc_text.h"

#include <array>
#include <set>

#include "base/error.h"
#include "node/exec/text.h"

namespace quorlet::node::exec {
namespace {

constexpr std::array<std::string_view, 22> kPseudoFileSystems = {
    "tmpfs",     "devtmpfs", "overlay", "squashfs", "proc",       "sysfs",
    "cgroup",    "cgroup2",  "devpts",  "pstore",   "bpf",        "autofs",
    "mqueue",    "hugetlbfs", "debugfs", "tracefs", "fusectl",    "securityfs",
    "configfs",  "ramfs",    "binfmt_misc", "nsfs"};

bool Skipped(std::string_view type) {
  // The dot matters: "fuse.sshfs" is skipped, while "fuseblk" is not matched by this prefix.
  if (type.starts_with("fuse.")) return true;
  for (auto pseudo : kPseudoFileSystems) {
    if (type == pseudo) return true;
  }
  return false;
}

}  // namespace

std::string CPUModel(std::string_view cpuinfo) {
  for (auto line : Split(cpuinfo, '\n')) {
    if (!line.starts_with("model name") && !line.starts_with("Model") &&
        !line.starts_with("Hardware")) {
      continue;
    }
    const size_t colon = line.find(':');
    // A matching line without a colon does not end the search; a later one may still give the
    // model.
    if (colon == std::string_view::npos) continue;
    return std::string(TrimSpace(line.substr(colon + 1)));
  }
  return "unknown";
}

uint64_t MemTotal(std::string_view meminfo) {
  for (auto line : Split(meminfo, '\n')) {
    if (!line.starts_with("MemTotal:")) continue;
    auto fields = Fields(line);
    if (fields.size() < 2) continue;
    auto kb = ParseUint(fields[1]);
    if (!kb) continue;
    // The file counts in units of 1024 bytes: "MemTotal: 2048 kB" gives 2097152.
    return *kb * 1024;
  }
  return 0;
}

base::Result<uint64_t> UptimeSeconds(std::string_view uptime) {
  auto fields = Fields(uptime);
  if (fields.empty()) return 0;
  // Cuts the fraction off, so "350.47 1200.10" gives 350; without a point, find returns npos and
  // the whole field is taken.
  auto whole = ParseUint(fields[0].substr(0, fields[0].find('.')));
  if (!whole) return base::Fail(base::Error("parse uptime: invalid number"));
  return *whole;
}

std::vector<DiskInfo> ListDisks(std::string_view mounts, const StatFS& statfs) {
  std::vector<DiskInfo> disks;
  std::set<std::string, std::less<>> listed;
  for (auto line : Split(mounts, '\n')) {
    auto fields = Fields(line);
    // The fields used are the second, the mount point, and the third, the file system type.
    if (fields.size() < 3) continue;
    const std::string mount(fields[1]);
    // Only mount points that were added count as listed, so one skipped for its type or size can
    // still be taken from a later line.
    if (Skipped(fields[2]) || listed.contains(mount) || !mount.starts_with('/')) continue;
    auto usage = statfs(mount);
    // The block size is signed; a negative one would turn into a huge number in the cast below.
    if (!usage || usage->block_size <= 0) continue;
    const auto block = static_cast<uint64_t>(usage->block_size);
    const uint64_t total = block * usage->blocks;
    if (total == 0) continue;
    const uint64_t free = block * usage->free_blocks;
    // Guards the unsigned subtraction: more free than total counts as fully used. With blocks of
    // 4096, 1000 in all and 250 free, used is 3072000.
    disks.push_back(DiskInfo{mount, total, free <= total ? total - free : total});
    listed.insert(mount);
  }
  return disks;
}

}  // namespace quorlet::node::exec
