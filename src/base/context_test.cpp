/*
 * Exercises cancellation, time-outs, Sleep, Chan and WaitGroup, partly across threads. Order
 * between threads comes from events, joins and a hand-driven clock instead of fixed delays; one
 * test runs on the system clock. Checks that something has not happened yet stand where it cannot
 * have happened, whatever the scheduling.
 */
#include "base/context.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "base/chan.h"
#include "base/event.h"
#include "base/testing/fake_clock.h"

namespace quorlet::base {
namespace {

TEST(Context, CancelReachesChildrenAndWakeFd) {
  auto [parent, cancel] = WithCancel(Context());
  auto [child, cancel_child] = WithCancel(parent);
  int fd = child.WakeFd();
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
  EXPECT_TRUE(child.Err());
  // Runs the linked callbacks before it returns, so the checks below need no wait.
  cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Err().error(), kCanceled));
  EXPECT_EQ(poll(&p, 1, 0), 1);
  cancel_child();
}

TEST(Context, ChildOfEndedParentEndsAtOnce) {
  auto [parent, cancel] = WithCancel(Context());
  cancel();
  // The link to an ended parent fires while it is being made.
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  cancel_child();
}

TEST(Context, TimeoutOnFakeClock) {
  testing::FakeClock clock;
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::seconds(5), clock);
  clock.Advance(std::chrono::seconds(4));
  EXPECT_FALSE(ctx.Done());
  // 4 s + 1 s reaches the 5 s limit exactly, and that counts as passed.
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(ctx.Err().error(), kDeadlineExceeded));
  cancel();
}

// Real timers stopped while the timer thread waits for them must be gone
// cleanly (the sanitizer builds catch a wait on a freed entry).
TEST(Context, RealTimeoutsStoppedEarly) {
  for (int i = 0; i < 100; ++i) {
    auto [ctx, cancel] = WithTimeout(Context(), std::chrono::hours(1));
    // Leaves the timer queued; it is removed when ctx is destroyed at the end of the pass.
    cancel();
  }
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(1));
  Event never;
  EXPECT_FALSE(never.Wait(ctx));
  EXPECT_TRUE(Is(ctx.Err().error(), kDeadlineExceeded));
  cancel();
}

TEST(Context, WithoutCancelOutlivesParent) {
  auto [parent, cancel] = WithCancel(Context());
  Context detached = WithoutCancel(parent);
  cancel();
  EXPECT_FALSE(detached.Done());
}

TEST(Sleep, EndsEarlyWhenCancelled) {
  testing::FakeClock clock;
  auto [ctx, cancel] = WithCancel(Context());
  std::thread t([&, c = cancel] {
    // Holds the cancel back until Sleep has set its timer, so it meets a sleep in progress.
    clock.WaitForTimers(1);
    c();
  });
  Status st = Sleep(ctx, clock, std::chrono::hours(1));
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kCanceled));
}

TEST(Sleep, ReturnsWhenTheClockAdvances) {
  testing::FakeClock clock;
  std::thread t([&] {
    // Advancing before the timer exists would use up the 60 s too soon and leave Sleep waiting.
    clock.WaitForTimers(1);
    clock.Advance(std::chrono::seconds(60));
  });
  EXPECT_TRUE(Sleep(Context(), clock, std::chrono::seconds(60)));
  t.join();
}

TEST(Chan, FullQueueBlocksProducerUntilReceive) {
  Chan<int> ch(2);
  ASSERT_TRUE(ch.Send(Context(), 1));
  ASSERT_TRUE(ch.Send(Context(), 2));
  EXPECT_FALSE(ch.TrySend(3));
  Event sent;
  std::thread producer([&] {
    ASSERT_TRUE(ch.Send(Context(), 3));
    sent.Set();
  });
  // Holds whether or not the producer has started: the queue has no room until the Recv below.
  EXPECT_FALSE(sent.IsSet());
  auto first = ch.Recv(Context());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 1);
  ASSERT_TRUE(sent.Wait(Context()));
  producer.join();
  // Closing keeps queued items: 2 and 3 still arrive in order, then an empty optional, which is
  // success and not an error.
  ch.Close();
  EXPECT_EQ(**ch.Recv(Context()), 2);
  EXPECT_EQ(**ch.Recv(Context()), 3);
  auto end = ch.Recv(Context());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(Is(ch.Send(Context(), 4).error(), kErrChanClosed));
}

TEST(Chan, BlockedSendEndsWithContext) {
  Chan<int> ch(1);
  ASSERT_TRUE(ch.TrySend(1));
  auto [ctx, cancel] = WithCancel(Context());
  // The cancel may come before or during Send; the full queue makes both end with kCanceled.
  std::thread t([c = cancel] { c(); });
  Status st = ch.Send(ctx, 2);
  t.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), kCanceled));
  EXPECT_EQ(ch.Size(), 1u);
}

TEST(WaitGroup, WaitReturnsOnceEveryTaskIsDone) {
  WaitGroup wg;
  wg.Wait();  // nothing to wait for
  // Must come before the waiter starts, which could otherwise see a count of 0 and return.
  wg.Add(2);
  Event first_done;
  Event waited;
  std::thread waiter([&] {
    wg.Wait();
    waited.Set();
  });
  std::thread a([&] {
    wg.Done();
    first_done.Set();
  });
  ASSERT_TRUE(first_done.Wait(Context()));
  a.join();
  EXPECT_FALSE(waited.IsSet());  // one task is still running
  wg.Done();
  ASSERT_TRUE(waited.Wait(Context()));
  waiter.join();
}

}  // namespace
}  // namespace quorlet::base
