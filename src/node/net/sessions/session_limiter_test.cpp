#include "node/net/sessions/session_limiter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorlet::node::net {
namespace {

TEST(SessionLimiterTest, RefusesBeyondTheNodeLimitThenTheAccountLimit) {
  auto limiter = NewSessionLimiter(kDefaultSessionsPerNode, kDefaultSessionsPerAccount);
  std::vector<ReleaseFunc> a, b;
  for (int i = 0; i < 16; ++i) a.push_back(limiter->Acquire("n_a", "ws").value());
  auto seventeenth = limiter->Acquire("n_a", "ws");
  ASSERT_FALSE(seventeenth);
  EXPECT_TRUE(base::Is(seventeenth.error(), kErrNodeSessionLimit));
  EXPECT_EQ(seventeenth.error().Text(), "net: node session limit reached");

  for (int i = 0; i < 16; ++i) b.push_back(limiter->Acquire("n_b", "ws").value());
  auto thirty_third = limiter->Acquire("n_c", "ws");
  ASSERT_FALSE(thirty_third);
  EXPECT_TRUE(base::Is(thirty_third.error(), kErrAccountSessionLimit));
  EXPECT_EQ(thirty_third.error().Text(), "net: account session limit reached");
  // Another account is counted on its own.
  EXPECT_TRUE(limiter->Acquire("n_c", "ws_other"));

  a[0]();
  EXPECT_TRUE(limiter->Acquire("n_c", "ws"));
}

TEST(SessionLimiterTest, AReleaseCountsOnceWhereverItIsCopied) {
  auto limiter = NewSessionLimiter(2, 32);
  ReleaseFunc first = limiter->Acquire("n", "ws").value();
  ReleaseFunc copy = first;
  ReleaseFunc second = limiter->Acquire("n", "ws").value();
  first();
  first();
  copy();
  auto third = limiter->Acquire("n", "ws").value();
  // One slot came back, not three.
  EXPECT_FALSE(limiter->Acquire("n", "ws"));
  second();
  third();
  EXPECT_TRUE(limiter->Acquire("n", "ws"));
  EXPECT_TRUE(limiter->Acquire("n", "ws"));
}

TEST(SessionLimiterTest, ASlotOutlivesItsLimiterHandle) {
  ReleaseFunc release;
  {
    auto limiter = NewSessionLimiter(1, 1);
    release = limiter->Acquire("n", "ws").value();
  }
  release();  // the limiter stays alive for it
}

TEST(SessionLimiterTest, ConcurrentAcquiresNeverPassTheLimit) {
  auto limiter = NewSessionLimiter(16, 32);
  std::atomic<int> granted{0};
  std::vector<std::jthread> threads;
  std::mutex mu;
  std::vector<ReleaseFunc> held;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (auto r = limiter->Acquire("n", "ws")) {
          ++granted;
          std::lock_guard lock(mu);
          held.push_back(*r);
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(granted.load(), 16);
}

}  // namespace
}  // namespace quorlet::node::net
