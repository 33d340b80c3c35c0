/*
 * Drives the subscription manager with a fake clock and a fake provider, so that two-second
 * periods pass on demand. Tests that need a tick advance the clock, then block on a subscriber's
 * queue or on the provider to know the worker has taken it, and then check counts and queues. The
 * clock's pending timers serve as the sign of a running ticker.
 */
#include "node/metrics/subscriptions.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "node/metrics/testing/fake_provider.h"

namespace quorlet::node::metrics {
namespace {

using std::chrono::seconds;
using testing::FakeProvider;

class SubscriptionsTest : public ::testing::Test {
 protected:
  SubscriptionsTest()
      : provider_(std::make_shared<FakeProvider>()),
        manager_(std::make_unique<Sampler>(provider_, clock_),
                 std::make_shared<base::RealTimers>(clock_)) {}

  // The next point of a queue.
  std::optional<Point> Next(PointQueue& q) {
    auto got = q.Recv(base::Context());
    if (!got) {
      ADD_FAILURE() << "no point: " << got.error().Text();
      return std::nullopt;
    }
    return *got;
  }
  // One worker period; returns once the reader has the point, so the
  // worker took the tick.
  int64_t TickAndRead(PointQueue& reader) {
    clock_.Advance(kSubscriptionInterval);
    auto p = Next(reader);
    return p ? p->ts : -1;
  }

  // The clock comes first and the manager last: members are destroyed in reverse, so the worker
  // has ended before the clock and provider go.
  base::testing::FakeClock clock_;
  std::shared_ptr<FakeProvider> provider_;
  SubscriptionManager manager_;
};

TEST_F(SubscriptionsTest, FullQueueMissesPoints) {
  Subscription slow = manager_.Subscribe(0);  // 16, never read
  Subscription reader = manager_.Subscribe(64);
  EXPECT_EQ(slow.id, 1u);
  EXPECT_EQ(reader.id, 2u);
  std::vector<int64_t> times;
  for (int i = 0; i < 20; ++i) times.push_back(TickAndRead(reader.queue));
  EXPECT_EQ(manager_.ComputeCount(), 20);  // waits for the last delivery
  for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 2);

  // Of 20 points offered, the first 16 fill the queue and the last four are missed; nothing older
  // is pushed out.
  EXPECT_EQ(slow.queue.Size(), 16u);
  for (int i = 0; i < 16; ++i) {
    auto p = slow.queue.TryRecv();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ts, times[i]);
  }
  EXPECT_FALSE(slow.queue.TryRecv());
}

TEST_F(SubscriptionsTest, WorkerFollowsTheSubscribers) {
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  Subscription a = manager_.Subscribe(4);
  EXPECT_EQ(clock_.PendingTimers(), 1u);
  Subscription b = manager_.Subscribe(4);
  EXPECT_EQ(clock_.PendingTimers(), 1u);
  EXPECT_EQ(manager_.SubscriberCount(), 2u);
  TickAndRead(a.queue);

  a.cancel();
  // The second run finds no subscriber with this id, so b and the worker stay.
  a.cancel();
  EXPECT_EQ(manager_.SubscriberCount(), 1u);
  EXPECT_EQ(clock_.PendingTimers(), 1u);
  // The cancelled queue ends once drained.
  auto end = a.queue.Recv(base::Context());
  // A successful result that holds no point: the one tick's point was read before the cancel.
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  b.cancel();
  EXPECT_EQ(manager_.SubscriberCount(), 0u);
  EXPECT_EQ(clock_.PendingTimers(), 0u);

  Subscription c = manager_.Subscribe(4);
  EXPECT_EQ(c.id, 3u);
  EXPECT_TRUE(clock_.WaitForTimers(1));
  TickAndRead(c.queue);
  // One sample served both a and b, the other served c; deliveries aren't counted.
  EXPECT_EQ(manager_.ComputeCount(), 2);
  c.cancel();
}

TEST_F(SubscriptionsTest, FailedSampleSkipsADelivery) {
  Subscription s = manager_.Subscribe(4);
  FakeProvider::Readings r;
  r.fail_disk = true;
  provider_->Set(r);
  clock_.Advance(kSubscriptionInterval);
  ASSERT_TRUE(provider_->WaitForCalls(1));
  // The provider is called while the worker holds mu, so this read waits for the failed tick to
  // end before the queue is checked.
  EXPECT_EQ(manager_.ComputeCount(), 0);
  EXPECT_EQ(s.queue.Size(), 0u);

  r.fail_disk = false;
  provider_->Set(r);
  TickAndRead(s.queue);
  EXPECT_EQ(manager_.ComputeCount(), 1);
  s.cancel();
}

TEST_F(SubscriptionsTest, CloseEndsEverySubscription) {
  Subscription a = manager_.Subscribe(4);
  Subscription b = manager_.Subscribe(4);
  manager_.Close();
  EXPECT_EQ(manager_.SubscriberCount(), 0u);
  EXPECT_EQ(clock_.PendingTimers(), 0u);
  base::Context ctx;
  EXPECT_FALSE(a.queue.Recv(ctx).value());
  EXPECT_FALSE(b.queue.Recv(ctx).value());
  a.cancel();  // harmless after Close

  Subscription c = manager_.Subscribe(4);
  EXPECT_EQ(c.id, 3u);
  // A point arrives, so Close left the manager able to start another worker.
  TickAndRead(c.queue);
}

TEST(SubscriptionManagerTest, CancelOutlivesTheManager) {
  base::testing::FakeClock clock;
  std::function<void()> cancel;
  {
    SubscriptionManager manager(std::make_unique<Sampler>(std::make_shared<FakeProvider>(), clock),
                                std::make_shared<base::RealTimers>(clock));
    cancel = manager.Subscribe(1).cancel;
  }
  // The manager's Core is gone, so the weak reference gives null and no lock is taken.
  cancel();
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

}  // namespace
}  // namespace quorlet::node::metrics
