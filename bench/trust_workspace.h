// The trust chain that the replay benchmarks apply: a workspace's chain as
// it grows in use, built and signed once per process.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "base/testing/fake_clock.h"
#include "trust/chain.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::bench {

// The longest replay measured, in entries (genesis excluded).
inline constexpr int kLongestChain = 50000;

struct Workspace {
  trust::testing::ChainBuilder builder{"ws_bench"};
  base::testing::FakeClock clock;

  Workspace();
};

Workspace& SharedWorkspace();

// A fresh chain with the first `n` entries applied; nullptr (and the run
// marked failed) when one is refused.
std::unique_ptr<trust::Chain> ReplayOnce(Workspace& w, size_t n, benchmark::State& state);

}  // namespace quorlet::bench
