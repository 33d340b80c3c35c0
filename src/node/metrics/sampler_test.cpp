/*
 * Checks the sampler's rate arithmetic and the copying of readings, first over a scripted provider
 * and then over the real one reading a directory of fixture files. Time comes from a fake clock,
 * so elapsed seconds are exact and rates can be compared for equality. Each rate case is a
 * sequence of steps run against one sampler, since a rate depends on what the earlier steps left
 * behind.
 */
#include "node/metrics/sampler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "node/metrics/system_provider.h"
#include "node/metrics/testing/fake_provider.h"
#include "base/testing/temp_dir.h"
#include "node/metrics/testing/files.h"

namespace quorlet::node::metrics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::FakeProvider;

struct Step {
  base::Duration advance;  // before the sample
  ByteCounters net;
  ByteCounters io;
  bool fail_disk = false;
  bool set_back = false;  // the wall clock goes back by `advance` instead
  // Expected: an error, or these rates.
  bool want_error = false;
  NetPoint want_net;
  DiskIOPoint want_io;
};

TEST(SamplerTest, Rates) {
  // In the one-minute case (61000 - 1000) / 60 = 1000 and 600 / 60 = 10. After a counter fell to
  // 3000, the next step counts from there: (4000 - 3000) / 10 = 100. After the clock was set back,
  // the third step likewise measures 10 seconds from the second. A failed step moves no baseline,
  // so the last case spans 20 seconds: 2000 / 20 = 100, 4000 / 20 = 200 and 1000 / 20 = 50.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"first sample has no rates",
       {{seconds(0), {5000, 7000}, {100, 200}, false, false, false, {0, 0}, {0, 0}}}},
      {"one minute",
       {{seconds(0), {1000, 0}, {0, 0}},
        {seconds(60), {61000, 600}, {6000, 12000}, false, false, false, {1000, 10}, {100, 200}}}},
      {"half a second",
       {{seconds(0), {1000, 0}, {0, 0}},
        {milliseconds(500), {61000, 0}, {0, 0}, false, false, false, {120000, 0}, {0, 0}}}},
      {"a counter that went down",
       {{seconds(0), {5000, 1000}, {0, 0}},
        {seconds(10), {3000, 2000}, {0, 0}, false, false, false, {0, 100}, {0, 0}},
        {seconds(10), {4000, 3000}, {0, 0}, false, false, false, {100, 100}, {0, 0}}}},
      {"clock set back",
       {{seconds(0), {1000, 1000}, {1000, 1000}},
        {seconds(30), {2000, 2000}, {2000, 2000}, false, true, false, {0, 0}, {0, 0}},
        {seconds(10), {3000, 3000}, {3000, 3000}, false, false, false, {100, 100}, {100, 100}}}},
      {"failed reading keeps the previous counters",
       {{seconds(0), {0, 0}, {0, 0}},
        {seconds(10), {500, 500}, {500, 500}, true, false, true},
        {seconds(10), {2000, 4000}, {1000, 0}, false, false, false, {100, 200}, {50, 0}}}},
  };
  for (const auto& c : cases) {
    // Each case gets a new clock and sampler so that no baseline carries over from the case
    // before.
    base::testing::FakeClock clock;
    auto provider = std::make_shared<FakeProvider>();
    Sampler sampler(provider, clock);
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i++));
      // `advance` is positive in both branches; setting the clock back subtracts it, which makes
      // the elapsed time negative.
      if (s.set_back) {
        clock.SetWall(clock.Now() - s.advance);
      } else {
        clock.Advance(s.advance);
      }
      FakeProvider::Readings r;
      r.net = s.net;
      r.io = s.io;
      r.fail_disk = s.fail_disk;
      // The readings must be in place before Sample, which asks the provider for them during the
      // call.
      provider->Set(r);
      auto p = sampler.Sample(base::Context());
      if (s.want_error) {
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error().Text(), "disk reading failed");
        // A failed step has no Point to compare; its effect shows in the rates of the step after
        // it.
        continue;
      }
      ASSERT_TRUE(p) << p.error().Text();
      EXPECT_EQ(p->net, s.want_net);
      EXPECT_EQ(p->disk_io, s.want_io);
      EXPECT_EQ(p->ts, base::UnixSeconds(clock.Now()));
    }
  }
}

// Network and disk traffic are left out here because the sampler turns them into rates and does
// not copy them.
TEST(SamplerTest, ReadingsPassThrough) {
  base::testing::FakeClock clock;
  auto provider = std::make_shared<FakeProvider>();
  Sampler sampler(provider, clock);
  auto p = sampler.Sample(base::Context());
  ASSERT_TRUE(p);
  const FakeProvider::Readings r = provider->Get();
  EXPECT_EQ(p->cpu_pct, r.cpu);
  EXPECT_EQ(p->load1, r.load1);
  EXPECT_EQ(p->mem_used, r.memory.used);
  EXPECT_EQ(p->mem_total, r.memory.total);
  EXPECT_EQ(p->swap_used, r.memory.swap_used);
  EXPECT_EQ(p->disk, r.disk);
}

TEST(SamplerTest, OverProcFixtures) {
  namespace fs = std::filesystem;
  base::testing::TempDir root;
  // The test works on a copy of the fixtures, as it replaces meminfo and rewrites the network
  // table between samples.
  fs::copy(std::string(QUORLET_METRICS_TESTDATA) + "/host", root.Path(),
           fs::copy_options::recursive);
  fs::copy_file(std::string(QUORLET_METRICS_TESTDATA) + "/container/proc/meminfo",
                root.Join("proc/meminfo"), fs::copy_options::overwrite_existing);
  // Two dummy header lines come first because ParseNetDev skips two. The received bytes directly
  // follow the colon, and the sent bytes are the ninth figure.
  auto write_net = [&](int eth_rx, int eth_tx) {
    testing::WriteBytes(
        root.Join("proc/net/dev"),
        base::ToBytes("h1\nh2\n  eth0: " + std::to_string(eth_rx) + " 0 0 0 0 0 0 0 " +
                      std::to_string(eth_tx) + " 0 0 0 0 0 0 0\n"));
  };
  base::testing::FakeClock clock;
  auto provider = std::make_shared<SystemProvider>(
      root.Path(), [](struct sysinfo& info) {
        info.totalswap = 10;
        // Free swap above the total must give 0 used, where a plain unsigned subtraction would
        // wrap.
        info.freeswap = 20;  // more free than there is, as containers report
        info.mem_unit = 1;
        return 0;
      });
  Sampler sampler(provider, clock);

  write_net(1000, 1000);
  auto first = sampler.Sample(base::Context());
  ASSERT_TRUE(first) << first.error().Text();
  // The counters already stand at 1000, but a first sample has nothing to compare them with, so
  // its rates are 0.
  EXPECT_EQ(first->net, (NetPoint{0, 0}));
  EXPECT_EQ(first->disk_io, (DiskIOPoint{0, 0}));
  EXPECT_EQ(first->mem_used, 0u);
  EXPECT_EQ(first->mem_total, 1'000'000u * 1024);
  EXPECT_EQ(first->swap_used, 0u);
  EXPECT_EQ(first->load1, 0.52);

  clock.Advance(seconds(60));
  write_net(61000, 500);
  auto second = sampler.Sample(base::Context());
  ASSERT_TRUE(second) << second.error().Text();
  // Received bytes rose by 60000 in 60 seconds, which is 1000 per second. Sent bytes fell from
  // 1000 to 500, which counts as a reset and gives 0.
  EXPECT_EQ(second->net, (NetPoint{1000, 0}));
  // The disk table was not touched between the samples, so its counters did not move.
  EXPECT_EQ(second->disk_io, (DiskIOPoint{0, 0}));
}

}  // namespace
}  // namespace quorlet::node::metrics
