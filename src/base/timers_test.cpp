/*
 * Exercises one-shot timers, tickers and the saturating time arithmetic under them. Most cases use
 * a fake clock, where time passes only through Advance, so exact tick times and the number of
 * pending timers can be checked. The few on the system clock block until a real timer fires.
 */
#include "base/timers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/testing/fake_clock.h"

namespace quorlet::base {
namespace {

using namespace std::chrono_literals;

TEST(TimersTest, FakeClockTimerFiresOnceItsTimeHasPassed) {
  testing::FakeClock clock;
  RealTimers timers(clock);
  auto timer = timers.NewTimer(5s);
  clock.Advance(4s);
  EXPECT_FALSE(timer->C().IsSet());
  // Reaches exactly five seconds: a timer is due at its deadline, not after it.
  clock.Advance(1s);
  EXPECT_TRUE(timer->C().IsSet());
  // Stop reports whether it prevented the firing, so it is false once the timer has fired, and
  // also on a second call.
  EXPECT_FALSE(timer->Stop());
}

TEST(TimersTest, StoppedTimerNeverFires) {
  testing::FakeClock clock;
  RealTimers timers(clock);
  auto timer = timers.NewTimer(5s);
  EXPECT_TRUE(timer->Stop());
  EXPECT_FALSE(timer->Stop());
  clock.Advance(10s);
  EXPECT_FALSE(timer->C().IsSet());
}

TEST(TimersTest, SystemTimerFires) {
  RealTimers timers;
  auto timer = timers.NewTimer(1ms);
  timer->C().Wait();
  EXPECT_TRUE(timer->C().IsSet());
  EXPECT_FALSE(timer->Stop());
}

TEST(TimersTest, TimerFiringAfterItsOwnerIsGoneIsHarmless) {
  testing::FakeClock clock;
  RealTimers timers(clock);
  // The temporary timer dies at the end of this statement, while its signal lives on in fired.
  Event fired = timers.NewTimer(1s)->C();
  clock.Advance(1s);
  // Destroying the timer stopped it.
  EXPECT_FALSE(fired.IsSet());
}

TEST(TimersTest, AfterFuncSetsItsSignalOnceTheFunctionHasReturned) {
  testing::FakeClock clock;
  std::unique_ptr<Timer> timer;
  // Starts as true so that the test also fails if the function never runs.
  bool set_while_running = true;
  // The function reads timer by reference, which works because it runs during Advance, after the
  // assignment is complete.
  timer = clock.AfterFunc(1s, [&] { set_while_running = timer->C().IsSet(); });
  clock.Advance(1s);
  EXPECT_FALSE(set_while_running);
  EXPECT_TRUE(timer->C().IsSet());
}

TEST(TickerTest, DeliversTheWallTimeOnceAPeriod) {
  testing::FakeClock clock;
  const WallTime start = clock.Now();
  RealTimers timers(clock);
  auto ticker = timers.NewTicker(10s);
  clock.Advance(9s);
  EXPECT_FALSE(ticker->C()->TryRecv().has_value());
  clock.Advance(1s);
  EXPECT_EQ(ticker->C()->TryRecv(), start + 10s);
  clock.Advance(10s);
  EXPECT_EQ(ticker->C()->TryRecv(), start + 20s);
  // Each tick arms its successor, so one timer is pending, neither zero nor two.
  EXPECT_EQ(clock.PendingTimers(), 1u);
}

TEST(TickerTest, HoldsOneUndeliveredTickAndDropsTheRest) {
  testing::FakeClock clock;
  const WallTime start = clock.Now();
  Ticker ticker(clock, 1s);
  clock.Advance(5s);
  EXPECT_EQ(ticker.C()->Size(), 1u);
  // Five ticks came due, and the one kept is the oldest: a full queue refuses the new tick and
  // does not replace the old.
  EXPECT_EQ(ticker.C()->TryRecv(), start + 1s);
  clock.Advance(1s);
  // Once drained, the queue takes the next tick on the original schedule.
  EXPECT_EQ(ticker.C()->TryRecv(), start + 6s);
}

TEST(TickerTest, StopEndsTheDeliveriesButLeavesTheQueueOpen) {
  testing::FakeClock clock;
  Ticker ticker(clock, 1s);
  clock.Advance(1s);
  EXPECT_TRUE(ticker.C()->TryRecv().has_value());
  ticker.Stop();
  // Stop withdraws the pending timer as well as setting the flag.
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(5s);
  EXPECT_FALSE(ticker.C()->TryRecv().has_value());
  EXPECT_FALSE(ticker.C()->Closed());
}

TEST(TickerTest, DestroyingTheTickerStopsIt) {
  testing::FakeClock clock;
  // The temporary ticker is destroyed at the end of this statement; the shared pointer keeps its
  // queue alive for the check below.
  std::shared_ptr<TickQueue> ticks = Ticker(clock, 1s).C();
  EXPECT_EQ(clock.PendingTimers(), 0u);
  clock.Advance(5s);
  EXPECT_FALSE(ticks->TryRecv().has_value());
}

TEST(SaturatedTimeTest, StopsAtTheEndsOfTheRange) {
  constexpr int64_t kMaxSeconds = 9223372036;  // of nanoseconds
  EXPECT_EQ(SecondsSaturated(3), 3s);
  EXPECT_EQ(SecondsSaturated(kMaxSeconds), std::chrono::seconds(kMaxSeconds));
  // One second more passes the largest 64-bit nanosecond count, about 9223372036.85 seconds, so
  // the result is clamped and does not wrap.
  EXPECT_EQ(SecondsSaturated(kMaxSeconds + 1), Duration::max());
  EXPECT_EQ(SecondsSaturated(INT64_MAX), Duration::max());
  EXPECT_EQ(SecondsSaturated(-kMaxSeconds - 1), Duration::min());
  EXPECT_EQ(AddSaturated(Duration::max() - 1s, 2s), Duration::max());
  EXPECT_EQ(AddSaturated(Duration::min() + 1s, -2s), Duration::min());
  EXPECT_EQ(AddSaturated(5s, 2s), 7s);
  const SteadyTime t = SteadyTime(1000h);
  // A time point saturates too, which is what keeps a ticker's next due time from wrapping.
  EXPECT_EQ(AddSaturated(t, Duration::max()), SteadyTime::max());
  EXPECT_EQ(AddSaturated(t, 1s), t + 1s);
}

// The longest period there is never comes round, on either clock: the
// due time does not wrap into the past.
TEST(TickerTest, TheLongestPeriodNeverTicks) {
  testing::FakeClock clock;
  Ticker fake(clock, Duration::max());
  clock.Advance(1000000h);
  EXPECT_FALSE(fake.C()->TryRecv().has_value());
  // The timer is still waiting, so the silence does not come from a ticker that failed to arm.
  EXPECT_EQ(clock.PendingTimers(), 1u);

  Ticker real(SystemClock(), Duration::max());
  Ticker soon(SystemClock(), 1ms);
  // Waiting for the short ticker lets real time pass, so a due time wrapped into the past would
  // have had a chance to fire.
  ASSERT_TRUE(soon.C()->Recv(Context()).has_value());
  EXPECT_FALSE(real.C()->TryRecv().has_value());
}

TEST(TickerTest, SystemTickerTicks) {
  Ticker ticker(SystemClock(), 1ms);
  auto tick = ticker.C()->Recv(Context());
  ASSERT_TRUE(tick.has_value());
  // Recv returns a nested optional; the inner one must hold a value too.
  EXPECT_TRUE(tick->has_value());
}

}  // namespace
}  // namespace quorlet::base
