// The heap a replayed trust chain holds, which must grow in proportion to
// its entries. The heap counter replaces the allocator, so the timed
// replay is measured apart, by trust_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "base/testing/heap_counter.h"
#include "summary.h"
#include "trust_workspace.h"

namespace quorlet::bench {
namespace {

void ReplayMemory(benchmark::State& state) {
  Workspace& w = SharedWorkspace();
  const auto n = static_cast<size_t>(state.range(0));
  long long peak = 0, retained = 0;
  for (auto _ : state) {
    base::testing::ResetPeakHeapBytes();
    const long long base = base::testing::LiveHeapBytes();
    auto chain = ReplayOnce(w, n, state);
    if (chain == nullptr) break;
    peak = std::max(peak, base::testing::PeakHeapBytes() - base);
    retained = base::testing::LiveHeapBytes() - base;
  }
  state.counters["peak_bytes_per_entry"] = static_cast<double>(peak) / static_cast<double>(n);
  state.counters["held_bytes_per_entry"] = static_cast<double>(retained) / static_cast<double>(n);
}

BENCHMARK(ReplayMemory)->Name("trust/replay_memory")->Arg(1000)->Arg(10000)->Arg(kLongestChain)
    ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  quorlet::bench::Summary summary;
  for (int n : {10000, quorlet::bench::kLongestChain}) {
    const std::string count = std::to_string(n);
    summary.CounterVsRaw("trust replay peak heap per entry, " + count,
                         "trust/replay_memory/" + count, "trust/replay_memory/1000",
                         "peak_bytes_per_entry", 1.25);
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
