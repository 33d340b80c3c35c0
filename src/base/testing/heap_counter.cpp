#include "base/testing/heap_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
std::atomic<bool> counting{true};

// Each block carries its counted size in a header, so unsized deletes count
// too; 0 for a block made while counting was off.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  const bool counted = counting.load(std::memory_order_relaxed);
  *reinterpret_cast<size_t*>(block) = counted ? size : 0;
  if (!counted) return block + kHeader;
  const long long now = live_bytes += static_cast<long long>(size);
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block + kHeader;
}

// Not inlined: the compiler would see the header read before a known
// object and call it out of bounds.
[[gnu::noinline]] void Release(void* p) {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  if (const size_t size = *reinterpret_cast<size_t*>(block); size != 0) {
    live_bytes -= static_cast<long long>(size);
  }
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

namespace quorlet::base::testing {

long long LiveHeapBytes() { return live_bytes.load(); }
long long PeakHeapBytes() { return peak_bytes.load(); }
void ResetPeakHeapBytes() { peak_bytes = live_bytes.load(); }
void SetHeapCounting(bool on) { counting = on; }

}  // namespace quorlet::base::testing
