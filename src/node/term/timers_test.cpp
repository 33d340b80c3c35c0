/*
 * Runs the timers on a fake clock and on the system clock, then checks which latch WaitAny
 * reports.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/testing/fake_clock.h"
#include "node/term/timers.h"

namespace quorlet::node::term {
namespace {

using namespace std::chrono_literals;

TEST(TimersTest, FakeClockTimerFiresOnceItsTimeHasPassed) {
  base::testing::FakeClock clock;
  RealTimers timers(clock);
  auto timer = timers.NewTimer(5s);
  clock.Advance(4s);
  EXPECT_FALSE(timer->C().Closed());
  clock.Advance(1s);
  // 4 s + 1 s reaches the deadline exactly, and that is enough to fire.
  EXPECT_TRUE(timer->C().Closed());
  EXPECT_FALSE(timer->Stop());
}

TEST(TimersTest, StoppedTimerNeverFires) {
  base::testing::FakeClock clock;
  RealTimers timers(clock);
  auto timer = timers.NewTimer(5s);
  EXPECT_TRUE(timer->Stop());
  // The first Stop used up the pending state.
  EXPECT_FALSE(timer->Stop());
  clock.Advance(10s);
  EXPECT_FALSE(timer->C().Closed());
}

TEST(TimersTest, SystemTimerFires) {
  RealTimers timers;
  auto timer = timers.NewTimer(1ms);
  timer->C().Wait();
  EXPECT_TRUE(timer->C().Closed());
  EXPECT_FALSE(timer->Stop());
}

TEST(TimersTest, TimerFiringAfterItsOwnerIsGoneIsHarmless) {
  base::testing::FakeClock clock;
  RealTimers timers(clock);
  // The temporary timer dies at the end of this statement, while the copied latch lives on.
  Latch fired = timers.NewTimer(1s)->C();
  clock.Advance(1s);
  // Destroying the timer stopped it.
  EXPECT_FALSE(fired.Closed());
}

TEST(WaitAnyTest, GivesTheLowestClosedLatch) {
  Latch a, b, c;
  c.Close();
  b.Close();
  // Index 1 wins although c closed first: position counts, not the order of closing.
  EXPECT_EQ(WaitAny({a.Token(), b.Token(), c.Token()}), 1u);
}

TEST(WaitAnyTest, WakesWhenALatchClosesLater) {
  Latch a, b;
  // Captured by value; copies of a latch share their state, so the waiting side sees the close.
  std::jthread closer([b] { b.Close(); });
  EXPECT_EQ(WaitAny({a.Token(), b.Token()}), 1u);
  EXPECT_FALSE(a.Closed());
}

}  // namespace
}  // namespace quorlet::node::term
