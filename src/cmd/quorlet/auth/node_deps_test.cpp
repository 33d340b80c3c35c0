/*
 * Checks CtxWait against the real clock: a full wait, a context ended beforehand and one ended
 * from another thread.
 */
#include "cmd/quorlet/auth/node_deps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorlet::cmd {
namespace {

using namespace std::chrono_literals;

TEST(CtxWaitTest, WaitsTheDurationUnlessTheContextEnds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(CtxWait(base::Context(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_TRUE(CtxWait(base::Context(), base::Duration::zero()));

  auto [ended, cancel] = base::WithCancel(base::Context());
  cancel();
  // The hour is never waited out, since the context is checked before the first ppoll.
  auto at_once = CtxWait(ended, 1h);
  ASSERT_FALSE(at_once);
  EXPECT_TRUE(base::Is(at_once.error(), base::kCanceled));

  // Ended while waiting as long as a wait can be.
  auto [waiting, stop] = base::WithCancel(base::Context());
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(10ms);
    stop();
  });
  // The longest duration also shows that the time arithmetic does not overflow into an early
  // success.
  auto cut = CtxWait(waiting, base::Duration::max());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(base::Is(cut.error(), base::kCanceled));
}

}  // namespace
}  // namespace quorlet::cmd
