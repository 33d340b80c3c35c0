/*
 * Checks the throttle's arithmetic by comparing the exact waits it asks for, on a clock that moves
 * only when a test advances it. Most tests swap the sleep for a recorder, so a wait takes no time
 * and pays back no debt by itself; only Advance refills the bucket. The last test uses the default
 * wait and needs a second thread to sleep in.
 */
#include "node/net/sessions/throttle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/testing/fake_clock.h"

namespace quorlet::node::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Records each wait instead of sleeping.
struct Waits {
  std::mutex mu;
  std::vector<base::Duration> seen;
  WaitFunc Func() {
    return [this](const base::Context&, base::Duration d) {
      std::lock_guard lock(mu);
      seen.push_back(d);
      return base::Ok();
    };
  }
};

TEST(ThrottleTest, PublishedVectorsAtOneHundredBytesPerSecond) {
  base::testing::FakeClock clock;
  Waits waits;
  Throttle rate(100, clock, waits.Func());
  ASSERT_TRUE(rate.Take(base::Context(), 150));  // full bucket of 100
  clock.Advance(milliseconds(250));              // 25 bytes back: debt of 25
  // The first take was 50 bytes short, hence 500 ms. This one starts from a debt of 25 and adds
  // 10, so 35 bytes at 100 B/s make 350 ms.
  ASSERT_TRUE(rate.Take(base::Context(), 10));
  EXPECT_EQ(waits.seen, (std::vector<base::Duration>{milliseconds(500), milliseconds(350)}));
}

TEST(ThrottleTest, TakesWithinTheBucketDoNotWait) {
  base::testing::FakeClock clock;
  Waits waits;
  Throttle rate(1000, clock, waits.Func());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(rate.Take(base::Context(), 100));
  EXPECT_TRUE(waits.seen.empty());
  // The ten takes used up exactly 1000 bytes, so a single byte more costs 1 ms at 1000 B/s.
  ASSERT_TRUE(rate.Take(base::Context(), 1));
  EXPECT_EQ(waits.seen, std::vector<base::Duration>{milliseconds(1)});
}

TEST(ThrottleTest, RefillStopsAtOneSecondsWorth) {
  base::testing::FakeClock clock;
  Waits waits;
  Throttle rate(100, clock, waits.Func());
  clock.Advance(std::chrono::hours(1));
  // The idle hour adds nothing to a full bucket: 250 less 100 leaves 150 bytes, or 1.5 s.
  ASSERT_TRUE(rate.Take(base::Context(), 250));
  EXPECT_EQ(waits.seen, std::vector<base::Duration>{milliseconds(1500)});
}

TEST(ThrottleTest, DebtBeyondSixtySecondsIsPaidOnlyInPart) {
  base::testing::FakeClock clock;
  Waits waits;
  Throttle rate(1, clock, waits.Func());
  ASSERT_TRUE(rate.Take(base::Context(), 101));  // debt of 100 bytes at 1 B/s
  clock.Advance(std::chrono::hours(1));          // counts 60 s: debt 40 left
  // The 40 bytes still owed plus this one make the 41 s.
  ASSERT_TRUE(rate.Take(base::Context(), 1));
  EXPECT_EQ(waits.seen, (std::vector<base::Duration>{seconds(100), seconds(41)}));
}

TEST(ThrottleTest, LowRatesStillRefillBetweenFrequentTakes) {
  base::testing::FakeClock clock;
  Waits waits;
  Throttle rate(3, clock, waits.Func());
  ASSERT_TRUE(rate.Take(base::Context(), 3));  // empty
  // Each 100 ms earns 0.3 bytes; the fractions must add up.
  for (int i = 0; i < 10; ++i) {
    clock.Advance(milliseconds(100));
    // A take of zero bytes still refills. The carry goes 0.3, 0.6, 0.9, then 1.2 gives one whole
    // byte and keeps 0.2; without it every step would round down to nothing.
    ASSERT_TRUE(rate.Take(base::Context(), 0));
  }
  waits.seen.clear();
  ASSERT_TRUE(rate.Take(base::Context(), 3));  // the 3 bytes of that second
  EXPECT_TRUE(waits.seen.empty());
}

TEST(ThrottleTest, ExtremeRatesAndSizesDoNotOverflow) {
  base::testing::FakeClock clock;
  Waits waits;
  const int64_t max = std::numeric_limits<int64_t>::max();
  Throttle fast(max, clock, waits.Func());
  // Rate times elapsed nanoseconds is far beyond 64 bits here and needs the wide type.
  clock.Advance(seconds(59));
  ASSERT_TRUE(fast.Take(base::Context(), 1 << 20));
  EXPECT_TRUE(waits.seen.empty());

  Throttle slow(1, clock, waits.Func());
  // The wait in nanoseconds does not fit in 64 bits, so it is clamped to the longest duration.
  ASSERT_TRUE(slow.Take(base::Context(), std::numeric_limits<size_t>::max()));
  ASSERT_EQ(waits.seen.size(), 1u);
  EXPECT_EQ(waits.seen[0], base::Duration::max());
}

TEST(ThrottleTest, DefaultsToTenMegabytesPerSecond) {
  base::testing::FakeClock clock;
  for (int64_t given : {int64_t{0}, int64_t{-5}}) {
    Waits waits;
    Throttle rate(given, clock, waits.Func());
    ASSERT_TRUE(rate.Take(base::Context(), 10'000'000));
    EXPECT_TRUE(waits.seen.empty());
    // The first take emptied the bucket, so 5,000,000 bytes at the default rate take half a
    // second.
    ASSERT_TRUE(rate.Take(base::Context(), 5'000'000));
    EXPECT_EQ(waits.seen, std::vector<base::Duration>{milliseconds(500)}) << given;
  }
}

TEST(ThrottleTest, DefaultWaitSleepsOnTheClockAndEndsWithTheContext) {
  base::testing::FakeClock clock;
  Throttle rate(100, clock, nullptr);
  ASSERT_TRUE(rate.Take(base::Context(), 100));

  base::Status slept;
  std::jthread taker([&] { slept = rate.Take(base::Context(), 50); });
  // The clock may move only once the sleeper's timer exists; an earlier advance could pass before
  // the wait began and leave it sleeping.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(milliseconds(500));
  taker.join();
  EXPECT_TRUE(slept);

  auto [ctx, cancel] = base::WithCancel(base::Context());
  base::Status cut;
  // The 500 ms just passed paid off the debt but left nothing over, so this take must wait again,
  // and with the clock still only cancel can end it.
  std::jthread waiter([&, ctx = ctx] { cut = rate.Take(ctx, 50); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  waiter.join();
  ASSERT_FALSE(cut);
  EXPECT_TRUE(base::Is(cut.error(), base::kCanceled));
}

}  // namespace
}  // namespace quorlet::node::net
