/*
 * Runs a Service over a temporary directory, in the fixture's tests with a fake clock and fake
 * readings, so that a test decides when time passes. An advance of the clock fires the recording,
 * rotation or subscription timers. The work they start runs apart from the test, which therefore
 * waits for the provider's call count and then closes the service before it looks at the stored
 * day. Storage stays readable after Close.
 */
#include "node/metrics/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "node/metrics/file_date.h"
#include "node/metrics/testing/fake_provider.h"
#include "base/testing/temp_dir.h"
#include "node/metrics/testing/files.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using testing::At;
using testing::Exists;
using testing::FakeProvider;
using base::testing::TempDir;

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() : clock_(At(2026, 3, 10, 12)), provider_(std::make_shared<FakeProvider>()) {}

  // The service is given a pointer to clock_, so it must end before the fixture does; the tests
  // hold it in a local. The timers are built over clock_, which is why Advance fires them. A
  // failed New records a test failure and gives null, so callers check the pointer first.
  std::unique_ptr<Service> Start(bool periodic = true, bool rotation = true) {
    Config cfg;
    cfg.dir = dir_.Path();
    cfg.provider = provider_;
    cfg.clock = &clock_;
    cfg.timers = std::make_shared<base::RealTimers>(clock_);
    cfg.disable_periodic = !periodic;
    cfg.disable_rotation = !rotation;
    auto s = New(cfg);
    EXPECT_TRUE(s) << s.error().Text();
    return s ? std::move(*s) : nullptr;
  }
  std::vector<Point> Day(Service& s, base::WallTime t) {
    return s.Storage().ReadDay(base::Context(), DayOf(t)).value();
  }

  TempDir dir_;
  base::testing::FakeClock clock_;
  std::shared_ptr<FakeProvider> provider_;
};

TEST_F(ServiceTest, RecordsOnePointPerTick) {
  const base::WallTime start = clock_.Now();
  auto s = Start();
  ASSERT_TRUE(s);
  EXPECT_EQ(clock_.PendingTimers(), 2u);  // recording and rotation
  EXPECT_EQ(provider_->Calls(), 0);       // no sample at start
  // The k-th sample is awaited before the clock moves again; otherwise several minutes could pass
  // before the first tick is served.
  for (int k = 1; k <= 3; ++k) {
    clock_.Advance(kDefaultInterval);
    ASSERT_TRUE(provider_->WaitForCalls(k));
  }
  ASSERT_TRUE(s->Close());  // the third recording ends first
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  std::vector<int64_t> times;
  for (const Point& p : Day(*s, start)) times.push_back(p.ts);
  const int64_t t0 = base::UnixSeconds(start);
  EXPECT_EQ(times, (std::vector<int64_t>{t0 + 60, t0 + 120, t0 + 180}));
  EXPECT_EQ(provider_->Calls(), 3);
  // Today's file stays plain.
  EXPECT_TRUE(Exists(dir_.Join(DayOf(start) + ".cbor")));
}

TEST_F(ServiceTest, CustomInterval) {
  Config cfg;
  cfg.dir = dir_.Path();
  cfg.provider = provider_;
  cfg.clock = &clock_;
  cfg.timers = std::make_shared<base::RealTimers>(clock_);
  cfg.interval = seconds(5);
  cfg.disable_rotation = true;
  auto s = std::move(New(cfg).value());
  clock_.Advance(seconds(4));
  EXPECT_EQ(provider_->Calls(), 0);
  clock_.Advance(seconds(1));
  ASSERT_TRUE(provider_->WaitForCalls(1));
  // The call count shows only that sampling began; Close lets the append finish before the day is
  // read.
  s->Close();
  EXPECT_EQ(Day(*s, clock_.Now()).size(), 1u);
}

TEST_F(ServiceTest, RotatesAtStartAndHourly) {
  // Half an hour before midnight UTC, so that the one hourly tick below falls on the next day.
  clock_.SetWall(At(2026, 3, 10, 23, 30));
  testing::WriteBytes(dir_.Join("2026-03-09.cbor"), {});
  ASSERT_TRUE(std::filesystem::create_directory(dir_.Join("2026-03-09.cbor.d")));
  const base::Bytes record = {0, 0, 0, 1, 0xA0};
  testing::WriteBytes(dir_.Join("2026-03-08.cbor"), record);
  // Nine days old, yet not expired: with fewer than eight days on record the cutoff is empty. The
  // plain name goes because the file is compressed.
  testing::WriteBytes(dir_.Join("2026-03-01.cbor"), record);

  auto s = Start(/*periodic=*/false);
  ASSERT_TRUE(s);
  EXPECT_EQ(clock_.PendingTimers(), 1u);
  EXPECT_TRUE(Exists(dir_.Join("2026-03-08.cbor.zst")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-08.cbor")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-09.cbor")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-01.cbor")));

  // The time passed in, not the point's zero ts, picks the file, so this lands in 2026-03-10.cbor.
  ASSERT_TRUE(s->Storage().Append(base::Context(), Point{}, clock_.Now()));
  clock_.Advance(hours(1));  // now 2026-03-11 00:30
  ASSERT_TRUE(s->Close());   // the tick delivered before the stop is served
  EXPECT_TRUE(Exists(dir_.Join("2026-03-10.cbor.zst")));
  EXPECT_FALSE(Exists(dir_.Join("2026-03-10.cbor")));
}

TEST_F(ServiceTest, CloseWaitsForARecording) {
  auto s = Start(true, false);
  ASSERT_TRUE(s);
  // With the gate closed the provider's call blocks, which holds the recording half done while
  // Close is called.
  provider_->CloseGate();
  clock_.Advance(kDefaultInterval);
  ASSERT_TRUE(provider_->WaitForCalls(1));  // the recording holds the service lock
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    s->Close();
    closed = true;
  });
  EXPECT_FALSE(closed);
  provider_->OpenGate();
  closer.join();
  EXPECT_EQ(Day(*s, clock_.Now()).size(), 1u);
  EXPECT_TRUE(s->Close());  // again: nothing left to stop
}

TEST_F(ServiceTest, RecordPoint) {
  auto s = Start(false, false);
  ASSERT_TRUE(s);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  auto p = s->RecordPoint(base::Context());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->ts, base::UnixSeconds(clock_.Now()));
  EXPECT_EQ(p->cpu_pct, 12.5);
  EXPECT_EQ(Day(*s, clock_.Now()), std::vector<Point>{*p});

  // A reading that fails must leave nothing behind: the day still has the one point recorded
  // above.
  FakeProvider::Readings r;
  r.fail_disk = true;
  provider_->Set(r);
  auto failed = s->RecordPoint(base::Context());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disk reading failed");
  EXPECT_EQ(Day(*s, clock_.Now()).size(), 1u);
}

TEST_F(ServiceTest, HistoryAndSubscriptions) {
  auto s = Start(false, false);
  ASSERT_TRUE(s);
  auto p = s->RecordPoint(base::Context()).value();

  auto none = s->History(base::Context(), Param());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "err.metrics_invalid_range: missing params");

  // The bounds come in two forms, Unix seconds and RFC 3339 text, and lie a minute to each side of
  // the point.
  auto got = s->History(base::Context(),
                        Param::MakeMap({{"from", Param::Signed(p.ts - 60)},
                                        {"to", Param::Text(base::FormatRFC3339Seconds(
                                                   base::FromUnixSeconds(p.ts + 60)))}}));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->points, std::vector<Point>{p});

  ASSERT_TRUE(s->Rotate(clock_.Now()));
  EXPECT_EQ(&s->Subscriptions(), &s->Subscriptions());
  Subscription sub = s->Subscribe(0);
  EXPECT_EQ(s->Subscriptions().SubscriberCount(), 1u);
  // Periodic recording is off, so the point received below comes from the subscription's own
  // timer.
  clock_.Advance(kSubscriptionInterval);
  base::Context ctx;
  auto live = sub.queue.Recv(ctx);
  ASSERT_TRUE(live && *live);
  EXPECT_EQ((*live)->ts, base::UnixSeconds(clock_.Now()));
  s->Close();
  // After Close the queue gives a successful but empty result, which is how a reader learns that
  // the stream has ended.
  EXPECT_FALSE(sub.queue.Recv(ctx).value());
  EXPECT_EQ(s->Subscriptions().SubscriberCount(), 0u);
}

TEST(ServiceNewTest, Failures) {
  TempDir dir;
  testing::WriteBytes(dir.Join("file"), {1});
  base::testing::FakeClock clock;
  Config cfg;
  cfg.dir = dir.Join("file");
  cfg.clock = &clock;
  cfg.disable_periodic = cfg.disable_rotation = true;
  auto s = New(cfg);
  ASSERT_FALSE(s);
  // Searching from position 0 only makes rfind a prefix test; the rest of the text holds the
  // temporary path. The code appears twice because the storage error already carries it when New
  // wraps it.
  EXPECT_EQ(s.error().Text().rfind(
                "trust_storage: failed to open metrics storage: trust_storage: mkdir ", 0),
            0u)
      << s.error().Text();
  EXPECT_TRUE(trust::kTrustStorage.Matches(s.error()));
}

TEST(ServiceNewTest, Defaults) {
  TempDir dir;
  Config cfg;
  cfg.dir = dir.Join("metrics");
  cfg.disable_periodic = cfg.disable_rotation = true;
  auto s = New(cfg);  // the host's provider and the system clock
  ASSERT_TRUE(s) << s.error().Text();
  auto p = (*s)->RecordPoint(base::Context());
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_GT(p->mem_total, 0u);
  EXPECT_TRUE((*s)->Close());
}

}  // namespace
}  // namespace quorlet::node::metrics
