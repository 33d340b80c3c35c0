/*
 * Runs SystemProvider against a private copy of a fixture tree and a scripted system-information
 * call, then once against the running host. A fixture test takes a reading, rewrites or removes
 * files under proc and reads again through the same provider. The steps inside a test therefore
 * depend on their order: edited files, fake settings and the CPU baseline carry over from one step
 * to the next.
 */
#include "node/metrics/system_provider.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/testing/temp_dir.h"
#include "node/metrics/testing/files.h"

namespace quorlet::node::metrics {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;
using testing::WriteBytes;

const std::string kTestdata = QUORLET_METRICS_TESTDATA;

// Func captures this, so the fake must outlive every provider built from it. In return, a field
// changed in the middle of a test takes effect at the provider's next call, without building a new
// one.
struct FakeSysinfo {
  int result = 0;
  unsigned long load0 = 0;
  unsigned long totalswap = 0, freeswap = 0;
  unsigned int mem_unit = 1;

  SysinfoFunc Func() {
    return [this](struct sysinfo& info) {
      // Any nonzero result is reported as the system call reports failure, -1 with errno set, and
      // info is left untouched.
      if (result != 0) {
        errno = ENOSYS;
        return -1;
      }
      info.loads[0] = load0;
      info.totalswap = totalswap;
      info.freeswap = freeswap;
      info.mem_unit = mem_unit;
      return 0;
    };
  }
};

// A copy of a fixture tree that a test may change.
class SystemProviderTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so edits and removals in one tree cannot
  // reach another test.
  void SetUp() override {
    fs::copy(kTestdata + "/host", root_.Path(), fs::copy_options::recursive);
  }
  SystemProvider Provider() { return SystemProvider(root_.Path(), sysinfo_.Func()); }
  void Write(const std::string& rel, const std::string& text) {
    WriteBytes(root_.Join(rel), base::ToBytes(text));
  }
  void Remove(const std::string& rel) { fs::remove(root_.Join(rel)); }

  TempDir root_;
  FakeSysinfo sysinfo_;
  base::Context ctx_;
};

// Besides trimming and case, the near misses matter: "cgroupfs" and "tmpfs2" must stay included,
// which rules out matching by prefix.
TEST(IsExcludedFSTest, Names) {
  const struct {
    const char* fstype;
    bool excluded;
  } cases[] = {
      {" TMPFS ", true}, {"", true},           {"  ", true},       {"proc", true},
      {"overlay", true}, {"squashfs", true},   {"cgroup2", true},  {"tracefs", true},
      {"ext4", false},   {"xfs", false},       {"fuse.sshfs", false}, {"zfs", false},
      {"cgroupfs", false}, {"tmpfs2", false},  {"nfs", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsExcludedFS(c.fstype), c.excluded) << c.fstype;
}

TEST_F(SystemProviderTest, CPUPercent) {
  SystemProvider p = Provider();  // the baseline is the fixture's first times
  // Replaced only after the provider exists; with the later times already in place at
  // construction, there would be no difference to measure.
  fs::copy_file(kTestdata + "/stat_later", root_.Join("proc/stat"), fs::copy_options::overwrite_existing);
  auto pct = p.CPUPercent(ctx_);
  ASSERT_TRUE(pct) << pct.error().Text();
  // busy 1400 -> 1800, total 9500 -> 10400 (guest times left out).
  EXPECT_DOUBLE_EQ(*pct, 100.0 * 400 / 900);

  // Nothing moved since: the previous reading is the last one.
  EXPECT_EQ(p.CPUPercent(ctx_).value(), 0.0);

  // Each row is measured against the one before it, the first against the 10400 total above, so
  // the order matters. Without the last two columns (guest times) the first row also sums to
  // 10400, while its busy time is higher, hence 100. The second sums to 10600, but user time drops
  // from 1400 to 1000, hence 0. The third lacks the later columns and sums to 10550, so total and
  // busy both fall, hence 0.
  const struct {
    const char* name;
    const char* stat;
    double want;
  } cases[] = {
      {"busy grew, total did not", "cpu  1400 50 400 8400 100 20 30 0 90 10\n", 100},
      {"busy fell", "cpu  1000 50 400 9000 100 20 30 0 90 10\n", 0},
      {"older kernel with four times", "cpu  1000 50 400 9100\n", 0},
  };
  for (const auto& c : cases) {
    Write("proc/stat", c.stat);
    auto got = p.CPUPercent(ctx_);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // A table without a cpu line, a field that is not a number and a missing file are errors, not
  // readings of 0.
  Write("proc/stat", "intr 5\n");
  EXPECT_FALSE(p.CPUPercent(ctx_));
  Write("proc/stat", "cpu  1 2 x 4\n");
  EXPECT_FALSE(p.CPUPercent(ctx_));
  Remove("proc/stat");
  EXPECT_FALSE(p.CPUPercent(ctx_));
}

TEST_F(SystemProviderTest, Load1) {
  SystemProvider p = Provider();
  EXPECT_EQ(p.Load1(ctx_).value(), 0.52);

  // The kernel gives loads as fixed-point numbers scaled by 65536, so this is 98304 / 65536 = 1.5.
  // It differs from the fixture's 0.52, which shows which source answered.
  sysinfo_.load0 = 65536 * 3 / 2;
  // A value that parses but makes no sense (negative or NaN) becomes 0 without consulting sysinfo;
  // only unparsable text or a missing file falls back. The missing case stays last because the
  // step after the loop needs the file gone.
  const struct {
    const char* name;
    const char* loadavg;  // nullptr: no file
    double want;
  } cases[] = {
      {"negative", "-1.5 0 0 1/1 1\n", 0},
      {"not a number", "nan 0 0 1/1 1\n", 0},
      {"unparsable falls back", "x y z\n", 1.5},
      {"missing falls back", nullptr, 1.5},
  };
  for (const auto& c : cases) {
    if (c.loadavg) {
      Write("proc/loadavg", c.loadavg);
    } else {
      Remove("proc/loadavg");
    }
    auto got = p.Load1(ctx_);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // With loadavg already removed, this takes away the second source too, and the error must name
  // the sysinfo call.
  sysinfo_.result = -1;
  auto both = p.Load1(ctx_);
  ASSERT_FALSE(both);
  EXPECT_NE(both.error().Text().find("sysinfo: "), std::string::npos) << both.error().Text();
}

TEST_F(SystemProviderTest, Memory) {
  sysinfo_.totalswap = 1000;
  sysinfo_.freeswap = 400;
  // Swap counts are in units of mem_unit bytes, so the used swap is (1000 - 400) * 4096 = 2457600
  // bytes.
  sysinfo_.mem_unit = 4096;
  SystemProvider p = Provider();
  auto m = p.Memory(ctx_);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->total, 16'000'000ull * 1024);
  EXPECT_EQ(m->used, 7'000'000ull * 1024);  // total - free - buffers - (cached + reclaimable)
  EXPECT_EQ(m->swap_used, 600ull * 4096);

  // Container figures that would wrap around give 0.
  fs::copy_file(kTestdata + "/container/proc/meminfo", root_.Join("proc/meminfo"),
                fs::copy_options::overwrite_existing);
  // More free than total swap: the unsigned 1000 - 2000 would wrap to a huge number, so 0 is
  // expected.
  sysinfo_.freeswap = 2000;
  m = p.Memory(ctx_);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->total, 1'000'000ull * 1024);
  EXPECT_EQ(m->used, 0u);
  EXPECT_EQ(m->swap_used, 0u);

  // A failing sysinfo costs only the swap figure, whereas a missing meminfo below fails the whole
  // reading.
  sysinfo_.result = -1;
  m = p.Memory(ctx_);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->swap_used, 0u);

  Remove("proc/meminfo");
  EXPECT_FALSE(p.Memory(ctx_));
}

TEST_F(SystemProviderTest, Disk) {
  for (const char* dir : {"boot", "data", "mnt/my disk", "tank", "snap/core", "nonedev", "merged",
                          "run", "remote"}) {
    // The directories of mounts that should be filtered out exist as well, so their absence from
    // the result comes from the filter and not from a failed statfs.
    fs::create_directories(root_.Join(dir));
  }
  struct statfs st {};
  ASSERT_EQ(::statfs(root_.Path().c_str(), &st), 0);
  // Widened before multiplying so the product is computed in 64 bits. The directories lie in the
  // same temporary tree, so each mount is expected to report this total.
  const uint64_t total = static_cast<uint64_t>(st.f_blocks) * st.f_bsize;

  SystemProvider p = Provider();
  auto disks = p.Disk(ctx_);
  ASSERT_TRUE(disks) << disks.error().Text();
  std::vector<std::string> mounts;
  for (const DiskPoint& d : *disks) {
    mounts.push_back(d.mount);
    EXPECT_EQ(d.total, total) << d.mount;
    // Only bounded, since the space in use can change between two calls.
    EXPECT_LE(d.used, d.total) << d.mount;
  }
  // /data counts once; /gone has no statistics; pseudo, "none", unlisted
  // and excluded types are left out.
  EXPECT_EQ(mounts, (std::vector<std::string>{"/", "/boot", "/data", "/mnt/my disk", "/tank"}));

  // The process's own table when process 1's cannot be read.
  fs::create_directories(root_.Join("proc/self"));
  Write("proc/self/mountinfo", "22 1 8:1 / /boot rw - ext4 /dev/sda2 rw\n");
  Remove("proc/1/mountinfo");
  disks = p.Disk(ctx_);
  ASSERT_TRUE(disks) << disks.error().Text();
  ASSERT_EQ(disks->size(), 1u);
  EXPECT_EQ((*disks)[0].mount, "/boot");

  // A readable table with nothing but excluded types is a success with an empty list, not an
  // error.
  Write("proc/self/mountinfo", "22 1 8:1 / /tmp/x rw - tmpfs tmpfs rw\n");
  disks = p.Disk(ctx_);
  ASSERT_TRUE(disks);
  EXPECT_TRUE(disks->empty());

  // Without the "-" that separates the optional fields from the file-system type, the line cannot
  // be parsed and the reading fails.
  Write("proc/self/mountinfo", "22 1 8:1 / /boot rw ext4 /dev/sda2 rw\n");
  EXPECT_FALSE(p.Disk(ctx_));
  Remove("proc/self/mountinfo");
  EXPECT_FALSE(p.Disk(ctx_));
  // A good table is put back first, so the failure below can only come from the missing
  // proc/filesystems.
  Write("proc/self/mountinfo", "22 1 8:1 / /boot rw - ext4 /dev/sda2 rw\n");
  Remove("proc/filesystems");
  EXPECT_FALSE(p.Disk(ctx_));
}

TEST_F(SystemProviderTest, NetCounters) {
  SystemProvider p = Provider();
  auto net = p.NetCounters(ctx_);
  ASSERT_TRUE(net) << net.error().Text();
  // eth0 and lom; lo and lo:1 are the loopback.
  EXPECT_EQ(net->in, 1300u);
  EXPECT_EQ(net->out, 2400u);

  // The eth0 row is malformed, so the per-interface sums are given up and the totals come from
  // proc/net/netstat instead.
  Write("proc/net/dev", "h1\nh2\n  eth0: 12 x\n");
  net = p.NetCounters(ctx_);
  ASSERT_TRUE(net) << net.error().Text();
  EXPECT_EQ(net->in, 123456u);  // the all-interface totals, loopback included
  EXPECT_EQ(net->out, 654321u);

  Remove("proc/net/dev");
  // This table has only a TcpExt pair and no octet totals, so the fallback fails too; the error
  // must still name the first source.
  Write("proc/net/netstat", "TcpExt: A\nTcpExt: 1\n");
  net = p.NetCounters(ctx_);
  ASSERT_FALSE(net);
  EXPECT_NE(net.error().Text().find("/proc/net/dev"), std::string::npos) << net.error().Text();
}

// The sums are counted in 512-byte sectors: 3620 read gives 1853440 bytes and 8000 written gives
// 4096000.
TEST_F(SystemProviderTest, DiskIOCounters) {
  SystemProvider p = Provider();
  auto io = p.DiskIOCounters(ctx_);
  ASSERT_TRUE(io) << io.error().Text();
  // sda, sda1, dm-0 and loop0; the short ram0 line is not a disk line.
  EXPECT_EQ(io->in, (2000u + 1500 + 100 + 20) * 512);
  EXPECT_EQ(io->out, (4000u + 3000 + 1000 + 0) * 512);

  // The sixth column, sectors read, is not a number. Unlike a short line, which is skipped, this
  // fails the whole reading.
  Write("proc/diskstats", "8 0 sda 1 2 x 4 5 6 7 8 9 10 11\n");
  EXPECT_FALSE(p.DiskIOCounters(ctx_));
}

// The fixture tree is left intact, so cancellation is the only reason for these readings to fail.
TEST_F(SystemProviderTest, CancelledReadings) {
  SystemProvider p = Provider();
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  EXPECT_FALSE(p.CPUPercent(ctx));
  EXPECT_FALSE(p.Load1(ctx));
  EXPECT_FALSE(p.Memory(ctx));
  EXPECT_FALSE(p.Disk(ctx));
  EXPECT_FALSE(p.NetCounters(ctx));
  EXPECT_FALSE(p.DiskIOCounters(ctx));
}

// Real values vary from run to run, so only success and plain bounds are checked.
TEST(HostProviderTest, ReadsTheRunningHost) {
  SystemProvider p;
  base::Context ctx;
  auto cpu = p.CPUPercent(ctx);
  ASSERT_TRUE(cpu) << cpu.error().Text();
  EXPECT_GE(*cpu, 0);
  EXPECT_LE(*cpu, 100);
  auto mem = p.Memory(ctx);
  ASSERT_TRUE(mem) << mem.error().Text();
  EXPECT_GT(mem->total, 0u);
  EXPECT_LE(mem->used, mem->total);
  EXPECT_TRUE(p.Load1(ctx));
  EXPECT_TRUE(p.Disk(ctx));
  EXPECT_TRUE(p.NetCounters(ctx));
  EXPECT_TRUE(p.DiskIOCounters(ctx));
}

}  // namespace
}  // namespace quorlet::node::metrics
