// The chain must hold memory in proportion to its length: any device can
// append cheap entries, so a copy of the whole state per entry would grow
// with the square of the chain. Live heap bytes are counted by replacing
// the global allocation functions for this test binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "trust/chain.h"
#include "trust/testing/trust_fixture.h"

namespace {

std::atomic<long long> live_bytes{0};

// Each block carries its size in a header, so unsized deletes count too.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(block) = size;
  live_bytes += static_cast<long long>(size);
  return block + kHeader;
}

// Not inlined: the compiler would see the header read before a known
// object and call it out of bounds.
[[gnu::noinline]] void Release(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  live_bytes -= static_cast<long long>(*reinterpret_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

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
  long long start = live_bytes.load();
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(chain->Apply(lines[i]));
    if (i % kBlock == 0) used.push_back(live_bytes.load() - start);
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
