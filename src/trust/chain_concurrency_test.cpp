#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/context.h"
#include "trust/chain.h"
#include "trust/testing/trust_fixture.h"

namespace quorlet::trust {
namespace {

using testing::ByDevice;
using testing::CodeOf;
using testing::TestKey;

class ChainConcurrencyTest : public testing::TrustFixture {};

// Two threads feed the same lines in order while six others read. Each
// feeder's line n is offered only after its line n - 1 is held, so every
// offer either appends or finds the line already there. Readers run a fixed
// number of rounds: spinning until the feeders finish would starve them of
// the write lock.
TEST_F(ChainConcurrencyTest, ApplyAndReadsFromEightThreads) {
  auto root = ByDevice(k_.root);
  b_.Genesis(k_.root, k_.recovery);
  b_.AddDevice(root, k_.dev2);
  for (int i = 0; i < 60; ++i) b_.AddNode(root, TestKey::FromLabel("node-" + std::to_string(i)));
  b_.RevokeDevice(root, k_.dev2);
  const auto& lines = b_.Lines();
  auto chain = Chain::New("ws_1", &clock_).value();

  std::atomic<int> failures{0};
  std::vector<std::jthread> threads;
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      for (const auto& line : lines) {
        if (!chain->Apply(line)) ++failures;
      }
    });
  }
  for (int r = 0; r < 6; ++r) {
    threads.emplace_back([&, r] {
      base::Context ctx;
      int64_t last_seq = -1;
      for (int round = 0; round < 300; ++round) {
        State s = chain->Snapshot();
        // Sequences only grow, and every state is a whole one.
        if (s.seq < last_seq || (s.seq >= 0) != !s.head.empty()) ++failures;
        if (s.seq >= 0 &&
            s.nodes.size() != static_cast<size_t>(std::clamp<int64_t>(s.seq - 1, 0, 60)))
          ++failures;
        last_seq = s.seq;
        auto key = chain->ActiveDevice(ctx, k_.root.device_id);
        if (s.seq >= 0 && !key) ++failures;
        if (r % 2 == 0) {
          (void)chain->CheckDangerous(k_.dev2.device_id, clock_.Now());
          (void)chain->Evidence(1);
        }
      }
    });
  }
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  State s = chain->Snapshot();
  EXPECT_EQ(s.seq, static_cast<int64_t>(lines.size()) - 1);
  EXPECT_EQ(s.head, b_.Head());
  auto revoked = chain->ActiveDevice(base::Context(), k_.dev2.device_id);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(CodeOf(revoked.error()), "trust_inactive_device");
}

}  // namespace
}  // namespace quorlet::trust
