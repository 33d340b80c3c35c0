/*
 * Checks that an event's copies act as one signal and that waits end for the right reason. Some
 * tests set the signal first to pin down which result wins; others set it from a second thread,
 * where either order of set and wait must pass.
 */
#include "base/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"

namespace quorlet::base {
namespace {

TEST(EventTest, CopiesShareOneSignal) {
  Event event;
  const Event copy = event;
  // Event declares only copy operations, so this move copies and `event` stays usable.
  Event moved = std::move(event);
  EXPECT_FALSE(copy.IsSet());
  moved.Set();
  EXPECT_TRUE(copy.IsSet());
  EXPECT_TRUE(event.IsSet());  // a moved-from handle keeps its signal
  EXPECT_TRUE(copy.Token().stop_requested());
}

TEST(EventTest, WaitReturnsOnceSetFromAnotherThread) {
  Event event;
  std::jthread setter([event] { event.Set(); });
  EXPECT_TRUE(event.Wait(Context()).has_value());
  event.Wait();
  EXPECT_TRUE(event.IsSet());
}

TEST(EventTest, WaitEndsWithTheContext) {
  Event never;
  auto [ctx, cancel] = WithCancel(Context());
  std::jthread canceller([cancel = cancel] { cancel(); });
  auto waited = never.Wait(ctx);
  ASSERT_FALSE(waited.has_value());
  EXPECT_TRUE(Is(waited.error(), kCanceled));
  EXPECT_FALSE(never.IsSet());
}

TEST(EventTest, ASetEventWinsOverAnEndedContext) {
  Event event;
  event.Set();
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  // Both tokens are stopped; the event's comes first in the list, so its index 0 gives Ok.
  EXPECT_TRUE(event.Wait(ctx).has_value());
}

TEST(WaitAnyTest, GivesTheLowestSetEvent) {
  Event a, b, c;
  c.Set();
  b.Set();
  EXPECT_EQ(WaitAny({a.Token(), b.Token(), c.Token()}), 1u);
}

TEST(WaitAnyTest, WakesWhenAnEventIsSetLater) {
  Event a, b;
  std::jthread closer([b] { b.Set(); });
  EXPECT_EQ(WaitAny({a.Token(), b.Token()}), 1u);
  EXPECT_FALSE(a.IsSet());
}

}  // namespace
}  // namespace quorlet::base
