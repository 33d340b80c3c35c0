// The chain must hold memory in proportion to its length: any device can
// append cheap entries, so a copy of the whole state per entry would grow
// with the square of the chain.
#include <gtest/gtest.h>

#include "base/testing/heap_counter.h"
#include "trust/chain.h"
#include "trust/testing/trust_fixture.h"

namespace quorlet::trust {
namespace {

using testing::ByDevice;
using testing::TestKey;

class ChainMemoryTest : public testing::TrustFixture {};

TEST_F(ChainMemoryTest, GrowsLinearlyWithTheEntries) {
  constexpr int kBlock = 150;
  b_.Genesis(k_.root, k_.recovery);
  for (int i = 0; i < 3 * kBlock; ++i) {
    b_.AddNode(ByDevice(k_.root), TestKey::FromLabel("node-" + std::to_string(i)));
  }
  const auto& lines = b_.Lines();
  auto chain = Chain::New("ws_1", &clock_).value();
  std::vector<long long> used;
  long long start = base::testing::LiveHeapBytes();
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(chain->Apply(lines[i]));
    if (i % kBlock == 0) used.push_back(base::testing::LiveHeapBytes() - start);
  }
  ASSERT_EQ(used.size(), 4u);
  long long second = used[2] - used[1];
  long long third = used[3] - used[2];
  // Linear: each block of entries costs about the same. A full state kept
  // per entry would make the third block cost some 1.6 times the second.
  EXPECT_GT(second, 0);
  EXPECT_LT(third, second * 5 / 4) << "second block " << second << " bytes, third " << third;
}

}  // namespace
}  // namespace quorlet::trust
