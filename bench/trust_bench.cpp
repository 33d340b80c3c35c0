// Replaying a trust chain: the time against one Ed25519 verification per
// entry, and the heap it holds, which must grow in proportion to the
// entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/testing/heap_counter.h"
#include "crypto/ed25519.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/chain.h"
#include "trust/entry.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::bench {
namespace {

using trust::testing::ByDevice;
using trust::testing::TestKey;

constexpr int kLongest = 50000;

// A workspace's chain as it grows in use: devices added and, later, some
// revoked; nodes added and changed. Signed once by the root device.
struct Workspace {
  trust::testing::ChainBuilder builder{"ws_bench"};
  base::testing::FakeClock clock;

  Workspace() {
    const TestKey root = TestKey::FromLabel("root");
    builder.Genesis(root, TestKey::FromLabel("recovery"));
    std::vector<TestKey> devices;
    for (int i = 1; builder.NextSeq() <= kLongest; ++i) {
      builder.Advance(std::chrono::seconds(1));
      const std::string label = std::to_string(i);
      switch (i % 4) {
        case 0: {
          const TestKey node = TestKey::FromLabel("node-" + label);
          builder.AddNode(ByDevice(root), node);
          builder.Advance(std::chrono::seconds(1));
          builder.SetNode(ByDevice(root), node,
                          trust::testing::Json{{"default_user", "deploy"}});
          break;
        }
        case 3:
          builder.RevokeDevice(ByDevice(root), devices[devices.size() / 2]);
          devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(devices.size() / 2));
          break;
        default:
          devices.push_back(TestKey::FromLabel("device-" + label));
          builder.AddDevice(ByDevice(root), devices.back());
      }
    }
    clock.SetWall(builder.Now());
  }
};

Workspace& Shared() {
  static Workspace w;
  return w;
}

// A device entry as the replayed chain holds them.
std::string DeviceLine() {
  trust::testing::ChainBuilder b("ws_bench");
  const TestKey root = TestKey::FromLabel("root");
  b.Genesis(root, TestKey::FromLabel("recovery"));
  return b.AddDevice(ByDevice(root), TestKey::FromLabel("device-1"));
}

// A fresh chain with the first `n` entries applied.
std::unique_ptr<trust::Chain> ReplayOnce(Workspace& w, size_t n, benchmark::State& state) {
  auto chain = trust::Chain::New(w.builder.workspace(), &w.clock).value();
  for (size_t i = 0; i < n; ++i) {
    if (!chain->Apply(w.builder.Lines()[i])) {
      state.SkipWithError("entry refused");
      return nullptr;
    }
  }
  return chain;
}

// Timed without the heap counter, which would slow every allocation of the
// chain but none of OpenSSL's.
void Replay(benchmark::State& state) {
  Workspace& w = Shared();
  const auto n = static_cast<size_t>(state.range(0));
  base::testing::SetHeapCounting(false);
  for (auto _ : state) {
    auto chain = ReplayOnce(w, n, state);
    if (chain == nullptr) break;
    state.PauseTiming();
    chain.reset();
    state.ResumeTiming();
  }
  base::testing::SetHeapCounting(true);
}

void ReplayMemory(benchmark::State& state) {
  Workspace& w = Shared();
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

// One verification of an entry's signed bytes, as replay makes per entry.
void RawEd25519Verify(benchmark::State& state) {
  const TestKey root = TestKey::FromLabel("root");
  const std::string line = DeviceLine();
  const auto message = sig::SigningBytes("trust-entry", line).value();
  const auto signature = crypto::Ed25519Sign(root.seed, message).value();
  const auto pub = crypto::Ed25519PublicFromSeed(root.seed).value();
  for (auto _ : state) {
    if (!crypto::Ed25519Verify(pub, message, signature)) state.SkipWithError("verify failed");
  }
}

// The steps of one Apply besides the signature check: parsing (which makes
// the signed bytes and the hash) and, within it, the one canonical pass.
void Step(benchmark::State& state, bool (*step)(const std::string& line)) {
  const std::string line = DeviceLine();
  for (auto _ : state) {
    if (!step(line)) state.SkipWithError("step failed");
  }
}

BENCHMARK_CAPTURE(Step, parse, [](const std::string& l) { return trust::Parse(l).has_value(); })
    ->Name("trust/step/parse")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Step, signing_forms,
                  [](const std::string& l) {
                    return sig::SigningBytesAndCanonical("trust-entry", l).has_value();
                  })
    ->Name("trust/step/signing_forms")->Unit(benchmark::kMicrosecond);
BENCHMARK(RawEd25519Verify)->Name("raw/ed25519_verify")->Unit(benchmark::kMicrosecond);
BENCHMARK(Replay)->Name("trust/replay")->Arg(1000)->Arg(10000)->Arg(kLongest)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayMemory)->Name("trust/replay_memory")->Arg(1000)->Arg(10000)->Arg(kLongest)
    ->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  for (int n : {1000, 10000, quorlet::bench::kLongest}) {
    const std::string count = std::to_string(n);
    summary.TimeVsRaw("trust replay " + count + " entries", "trust/replay/" + count,
                      {Term{"raw/ed25519_verify", static_cast<double>(n), "Ed25519 verify"}}, 1.2);
  }
  for (int n : {10000, quorlet::bench::kLongest}) {
    const std::string count = std::to_string(n);
    summary.CounterVsRaw("trust replay peak heap per entry, " + count,
                         "trust/replay_memory/" + count, "trust/replay_memory/1000",
                         "peak_bytes_per_entry", 1.25);
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
