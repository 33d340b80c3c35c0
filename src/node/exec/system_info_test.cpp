/*
 * Checks the /proc parsers on fixed texts and the default provider against the running host. The
 * parser tests mix malformed lines with good ones and pin which are skipped and which are errors.
 * The host test takes its expected values from other sources, such as the uname command and
 * sysinfo, so it holds no fixed figures.
 */
#include "node/exec/system_info.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "node/exec/proc_text.h"
#include "node/exec/text.h"

namespace quorlet::node::exec {
namespace {

// The first line a command prints.
std::string FirstLineOf(const char* command) {
  FILE* pipe = ::popen(command, "re");
  if (pipe == nullptr) return "";
  char line[512] = {};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  // fgets keeps the newline, which the comparison with a uname field must not see.
  return std::string(TrimSpace(out));
}

TEST(ProcTextTest, CPUModel) {
  struct Case {
    std::string text;
    std::string model;
  };
  // The first usable line wins and its value is trimmed. The split is at the first colon, so "A:B"
  // stays whole, and a line without a colon is passed over.
  const std::vector<Case> cases = {
      {"processor\t: 0\nmodel name\t: Intel(R) Xeon(R)  \nmodel name\t: other\n", "Intel(R) Xeon(R)"},
      {"Hardware\t: BCM2835\nModel\t: Raspberry Pi 4\n", "BCM2835"},
      {"model name without colon\nModel : A:B\n", "A:B"},
      {"processor : 0\n", "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(CPUModel(c.text), c.model) << c.text;
}

TEST(ProcTextTest, MemTotal) {
  // Figures in kB are scaled by 1024. A MemTotal line without a number is passed over for a later
  // one, and with none left the result is 0, not an error.
  EXPECT_EQ(MemTotal("MemFree: 10 kB\nMemTotal:   2048 kB\n"), 2048u * 1024);
  EXPECT_EQ(MemTotal("MemTotal: lots kB\nMemTotal: 3 kB\n"), 3u * 1024);
  EXPECT_EQ(MemTotal("MemTotal:\nMemFree: 1 kB\n"), 0u);
  EXPECT_EQ(MemTotal(""), 0u);
}

TEST(ProcTextTest, UptimeSeconds) {
  EXPECT_EQ(UptimeSeconds("12345.67 54321.00\n").value_or(0), 12345u);
  EXPECT_EQ(UptimeSeconds("17\n").value_or(0), 17u);
  // The fallback of 1 tells a parsed 0 from a failure: empty text is an uptime of 0, while a word
  // or a negative number is an error.
  EXPECT_EQ(UptimeSeconds("").value_or(1), 0u);
  EXPECT_FALSE(UptimeSeconds("abc 1\n"));
  EXPECT_FALSE(UptimeSeconds("-1.0 1\n"));
}

TEST(ProcTextTest, ListDisks) {
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "sshfs#x /mnt/remote fuse.sshfs rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n"
      "none relative ext4 rw 0 0\n"
      "short line\n"
      "/dev/sdb1 /data xfs rw 0 0\n"
      "/dev/sdc1 /gone ext4 rw 0 0\n"
      "/dev/sdd1 /zero-block ext4 rw 0 0\n"
      "/dev/sde1 /empty ext4 rw 0 0\n"
      "/dev/sdf1 /odd ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n";
  // Block size, blocks and free blocks by mount. "/gone" is absent, so its lookup fails as statfs
  // would.
  const std::map<std::string, FsUsage> usage = {
      {"/", {4096, 100, 40}},        {"/run", {4096, 10, 10}},
      {"/mnt/remote", {4096, 10, 1}}, {"relative", {4096, 10, 1}},
      {"/data", {512, 8, 8}},        {"/zero-block", {0, 10, 1}},
      {"/empty", {4096, 0, 0}},      {"/odd", {1024, 10, 20}},
      {"/proc", {4096, 1, 0}},
  };
  auto statfs = [&](const std::string& mount) -> std::optional<FsUsage> {
    auto it = usage.find(mount);
    if (it == usage.end()) return std::nullopt;
    return it->second;
  };
  // For "/", 100 blocks of 4096 give 409600 bytes and the 60 blocks not free give 245760. "/odd"
  // claims more free blocks than it has and counts as fully used, so the subtraction does not
  // wrap. The repeated "/" is listed once.
  EXPECT_EQ(ListDisks(mounts, statfs),
            (std::vector<DiskInfo>{{"/", 409600, 245760}, {"/data", 4096, 0}, {"/odd", 10240, 10240}}));
}

TEST(DefaultSystemInfoTest, MatchesTheHost) {
  DefaultSystemInfoProvider host;
  EXPECT_EQ(host.OS(), "linux");

  auto kernel = host.Kernel();
  ASSERT_TRUE(kernel);
  EXPECT_EQ(*kernel, FirstLineOf("uname -r"));

  auto hostname = host.Hostname();
  ASSERT_TRUE(hostname);
  EXPECT_EQ(*hostname, FirstLineOf("uname -n"));

  auto cpu = host.CPU();
  ASSERT_TRUE(cpu);
  cpu_set_t set;
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(cpu->count, CPU_COUNT(&set));
  EXPECT_FALSE(cpu->model.empty());

  auto memory = host.Memory();
  ASSERT_TRUE(memory);
  struct sysinfo info;
  ASSERT_EQ(::sysinfo(&info), 0);
  // sysinfo counts memory in units of mem_unit bytes.
  EXPECT_EQ(*memory, static_cast<uint64_t>(info.totalram) * info.mem_unit);

  auto uptime = host.Uptime();
  ASSERT_TRUE(uptime);
  // The two readings are taken at different moments and in whole seconds, hence the tolerance.
  EXPECT_NEAR(static_cast<double>(*uptime), static_cast<double>(info.uptime), 5.0);

  auto disks = host.Disks();
  ASSERT_TRUE(disks);
  for (const auto& disk : *disks) {
    EXPECT_EQ(disk.mount.front(), '/');
    EXPECT_GT(disk.total, 0u);
    EXPECT_LE(disk.used, disk.total);
  }
}

}  // namespace
}  // namespace quorlet::node::exec
