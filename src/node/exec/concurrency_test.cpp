/*
 * Drives one service from several threads at once: some open, use and end sessions, one applies
 * trust lines and one syncs the clock. Each thread reports through a shared atomic counter, and
 * after the join the audit log must verify and hold an exact number of events for each kind of
 * call.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "node/exec/testing/service_fixture.h"

namespace quorlet::node::exec {
namespace {

using testing::CodeOf;

class ConcurrencyTest : public testing::ServiceFixture {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(ConcurrencyTest, AdmissionRequestsApplyAndSyncFromManyThreads) {
  constexpr int kSessionThreads = 4;
  constexpr int kRounds = 8;
  std::atomic<int> failures{0};
  auto expect = [&](bool ok) {
    if (!ok) failures.fetch_add(1);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kSessionThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The second argument differs for every request: thread 0 uses 1 to 8 and thread 3 uses 25
        // to 32, so no two sessions share one.
        testing::OpenRequest request = Request(root_, 1 + t * kRounds + round);
        expect(Begin(request).has_value());
        expect(Call(request.sid, "node.info").has_value());
        expect(Call(request.sid, "audit.list").has_value());
        expect(service_->End(base::Context(), request.sid).has_value());
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) expect(ApplyLines(b_.Lines()).has_value());
  });
  threads.emplace_back([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Alternates between the present and 700 seconds back, so that each sync flips the
      // restricted state and writes one enter or leave event, which the last count relies on.
      const auto offset = std::chrono::seconds(round % 2 == 0 ? 0 : 700);
      expect(service_->Sync(base::Context(), clock_.Now() - offset).has_value());
      (void)service_->Snapshot();
      (void)service_->Settings();
    }
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(service_->AuditVerify(base::Context()).error);
  const auto actions = Actions();
  const auto count = [&](const char* action) {
    return std::count(actions.begin(), actions.end(), action);
  };
  EXPECT_EQ(count("session.begin"), kSessionThreads * kRounds);
  EXPECT_EQ(count("session.end"), kSessionThreads * kRounds);
  // Applying the same lines again adds no entry, yet each call still records its outcome.
  EXPECT_EQ(count("trust.apply"), kRounds);
  EXPECT_EQ(count("restricted.leave") + count("restricted.enter"), kRounds);
}

}  // namespace
}  // namespace quorlet::node::exec
