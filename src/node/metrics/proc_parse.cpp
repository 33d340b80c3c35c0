/*
 * Turns the text of kernel tables into numbers and small records without opening any file. Each
 * parser cuts its input into lines and then into blank-separated fields, both as views into the
 * caller's text, and picks fields by position or by name. Strictness differs by table: some
 * parsers fail on a line they can't read, while others skip it or leave a figure at 0. CPU times
 * and byte counts come out as running totals, so a percentage or rate needs two readings.
 */
#include "node/metrics/proc_parse.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/format.h"

namespace quorlet::node::metrics {
namespace {

// The views point into `text`, which must outlive them. A final newline adds no empty line, but
// blank lines in between are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    // After trailing blanks the second scan finds nothing, so no empty field is added and a blank
    // line yields an empty vector.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<uint64_t> ParseU64(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole field must be a number: "12kB" stops early, and an empty field, a sign or a value
  // beyond 64 bits is refused too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Mount tables write space, tab, newline and backslash as \ooo.
std::string DecodeOctal(std::string_view s) {
  auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound keeps the three digit lookups inside the string. A backslash without three octal
    // digits after it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      // For \040 this is 0 << 6 | 4 << 3 | 0 = 32, a space.
      out.push_back(static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                      (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

base::Error Malformed(std::string_view file, std::string_view line) {
  return base::Errorf("%s: malformed line %q", file, line);
}

}  // namespace

base::Result<CpuTimes> ParseCpuTimes(std::string_view stat) {
  for (std::string_view line : Lines(stat)) {
    std::vector<std::string_view> f = Fields(line);
    // The exact match passes over the per-CPU lines such as "cpu0".
    if (f.empty() || f[0] != "cpu") continue;
    // user nice system idle iowait irq softirq steal guest guest_nice;
    // older kernels stop early, the missing times count as 0.
    if (f.size() < 5) return base::Fail(Malformed("/proc/stat", line));
    double t[10] = {};
    // The times from user to idle are required by the size check above. Fields after the tenth
    // time are ignored.
    for (size_t i = 1; i < f.size() && i <= 10; ++i) {
      auto v = ParseU64(f[i]);
      if (!v) return base::Fail(Malformed("/proc/stat", line));
      t[i - 1] = static_cast<double>(*v);
    }
    CpuTimes out;
    for (double v : t) out.total += v;
    out.total -= t[8] + t[9];  // guest times are already in user and nice
    // With user 100, system 50, idle 800, iowait 50 and guest 20, the sum is 1020, the total 1000
    // and busy 1000 - 800 - 50 = 150.
    out.busy = out.total - t[3] - t[4];
    return out;
  }
  return base::Fail(base::Error("/proc/stat: no cpu line"));
}

// From busy 150 of 1000 to busy 180 of 1100 the share is 100 * 30 / 100 = 30. Two equal readings
// give 0. The kernel's idle figures can step back, so busy may grow more than total: that gives
// 100, either through the check on total, which also prevents a division by zero, or through the
// clamp.
double CpuBusyPercent(const CpuTimes& prev, const CpuTimes& cur) {
  const double busy = cur.busy - prev.busy;
  const double total = cur.total - prev.total;
  if (!(busy > 0)) return 0;
  if (!(total > 0)) return 100;
  return std::clamp(100 * busy / total, 0.0, 100.0);
}

std::optional<double> ParseLoadavg(std::string_view loadavg) {
  std::vector<std::string_view> f = Fields(loadavg.substr(0, loadavg.find('\n')));
  if (f.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), v);
  // std::from_chars ignores the locale, so the decimal point is read the same everywhere; trailing
  // characters make the field invalid.
  if (ec != std::errc() || end != f[0].data() + f[0].size()) return std::nullopt;
  return v;
}

MemoryReading ParseMeminfo(std::string_view meminfo) {
  uint64_t total = 0, free = 0, buffers = 0, cached = 0, reclaimable = 0;
  // Keys include the colon because Fields leaves it attached to the name. A key that is absent or
  // has an unreadable number stays 0 and causes no error.
  const std::pair<std::string_view, uint64_t*> wanted[] = {
      {"MemTotal:", &total}, {"MemFree:", &free},           {"Buffers:", &buffers},
      {"Cached:", &cached},  {"SReclaimable:", &reclaimable}};
  for (std::string_view line : Lines(meminfo)) {
    std::vector<std::string_view> f = Fields(line);
    if (f.size() < 2) continue;
    for (const auto& [key, out] : wanted) {
      if (f[0] != key) continue;
      // The table counts in units of 1024 bytes.
      if (auto v = ParseU64(f[1])) *out = *v * 1024;
    }
  }
  MemoryReading m;
  m.total = total;
  // Each step stops at 0, since unsigned subtraction would otherwise wrap to a huge figure. Total
  // 8000, free 3000, buffers 500, cached 2000 and reclaimable 500 leave 2000.
  m.used = SubtractOrZero(SubtractOrZero(SubtractOrZero(total, free), buffers),
                          cached + reclaimable);
  return m;
}

base::Result<std::vector<MountEntry>> ParseMountinfo(std::string_view mountinfo) {
  std::vector<MountEntry> out;
  for (std::string_view line : Lines(mountinfo)) {
    if (Trim(line).empty()) continue;
    std::vector<std::string_view> f = Fields(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto sep = std::find(f.begin(), f.end(), std::string_view("-"));
    // The number of optional fields varies, so type and source are located from the separator. Six
    // fields must precede it, and the 3 counts the separator itself plus the two fields read after
    // it.
    if (sep == f.end() || sep - f.begin() < 6 || f.end() - sep < 3) {
      return base::Fail(Malformed("mountinfo", line));
    }
    // Escapes are decoded after the split; done earlier, a space in a mount point would break it
    // into two fields.
    out.push_back(MountEntry{DecodeOctal(f[4]), std::string(sep[1]), DecodeOctal(sep[2])});
  }
  return out;
}

std::set<std::string> ParseDeviceFilesystems(std::string_view filesystems) {
  std::set<std::string> out;
  for (std::string_view line : Lines(filesystems)) {
    std::vector<std::string_view> f = Fields(line);
    // A device-backed type stands alone on its line after a tab, so it yields one field, while
    // "nodev tmpfs" yields two.
    if (f.size() == 1) {
      out.emplace(f[0]);
    } else if (f.size() == 2 && f[0] == "nodev" && f[1] == "zfs") {
      out.emplace(f[1]);
    }
  }
  return out;
}

base::Result<ByteCounters> ParseNetDev(std::string_view netdev) {
  std::vector<std::string_view> lines = Lines(netdev);
  ByteCounters sum;
  // Two header lines, then "name: rx_bytes ... (8 receive figures) tx_bytes ...".
  for (size_t i = 2; i < lines.size(); ++i) {
    if (Trim(lines[i]).empty()) continue;
    // The last colon ends the name, because an alias such as "eth0:1" contains one itself.
    size_t colon = lines[i].rfind(':');
    if (colon == std::string_view::npos) return base::Fail(Malformed("/proc/net/dev", lines[i]));
    std::string_view name = Trim(lines[i].substr(0, colon));
    std::vector<std::string_view> f = Fields(lines[i].substr(colon + 1));
    // Index 8, the first transmit figure, must exist.
    if (f.size() < 9) return base::Fail(Malformed("/proc/net/dev", lines[i]));
    auto rx = ParseU64(f[0]);
    auto tx = ParseU64(f[8]);
    if (!rx || !tx) return base::Fail(Malformed("/proc/net/dev", lines[i]));
    // Loopback is dropped after its figures are parsed, so a malformed loopback line still fails
    // the table.
    if (name == "lo" || name.starts_with("lo:")) continue;
    sum.in += *rx;
    sum.out += *tx;
  }
  return sum;
}

base::Result<ByteCounters> ParseNetstatOctets(std::string_view netstat) {
  std::vector<std::string_view> lines = Lines(netstat);
  // The table comes in pairs of lines, names above values, with the same prefix on both. Names and
  // values are matched by index: "IpExt: InOctets OutOctets" over "IpExt: 500 700" gives 500 in
  // and 700 out. Writing i + 1 < size also keeps an empty input from wrapping.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    std::vector<std::string_view> names = Fields(lines[i]);
    std::vector<std::string_view> values = Fields(lines[i + 1]);
    if (names.empty() || names[0] != "IpExt:" || values.empty() || values[0] != "IpExt:") continue;
    std::optional<uint64_t> in, out;
    for (size_t k = 1; k < names.size() && k < values.size(); ++k) {
      if (names[k] == "InOctets") in = ParseU64(values[k]);
      if (names[k] == "OutOctets") out = ParseU64(values[k]);
    }
    if (!in || !out) break;
    return ByteCounters{*in, *out};
  }
  return base::Fail(base::Error("/proc/net/netstat: no IP octet totals"));
}

base::Result<ByteCounters> ParseDiskstats(std::string_view diskstats) {
  ByteCounters sum;
  for (std::string_view line : Lines(diskstats)) {
    std::vector<std::string_view> f = Fields(line);
    // Shorter lines are skipped, whereas a long enough line with an unreadable sector count fails
    // the call.
    if (f.size() < 14) continue;
    // major minor name reads merged sectors-read ms writes merged sectors-written ...
    auto read = ParseU64(f[5]);
    auto written = ParseU64(f[9]);
    if (!read || !written) return base::Fail(Malformed("/proc/diskstats", line));
    // The kernel counts 512-byte sectors here whatever the device's own block size, so 8 sectors
    // are 4096 bytes.
    sum.in += *read * 512;
    sum.out += *written * 512;
  }
  return sum;
}

}  // namespace quorlet::node::metrics
