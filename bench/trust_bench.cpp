// Replaying a trust chain: the time against one Ed25519 verification per
// entry. This binary keeps the allocator the daemons run with; the heap
// a replay holds is measured by trust_memory_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "crypto/ed25519.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/entry.h"
#include "trust/testing/chain_builder.h"
#include "trust_workspace.h"

namespace quorlet::bench {
namespace {

struct SignedEntry {
  crypto::Ed25519PublicKey key;
  base::Bytes message;
  base::Bytes signature;
};

// What a replay verifies for each entry of the chain, made once.
const std::vector<SignedEntry>& SignedEntries() {
  static const std::vector<SignedEntry> entries = [] {
    Workspace& w = SharedWorkspace();
    const auto root = crypto::Ed25519PublicFromSeed(
                          trust::testing::TestKey::FromLabel("root").seed).value();
    std::vector<SignedEntry> out;
    for (const std::string& line : w.builder.Lines()) {
      out.push_back({root, sig::SigningBytes(trust::kEntryDomain, line).value(),
                     sig::Decode(trust::Parse(line).value().sig).value()});
    }
    return out;
  }();
  return entries;
}

// Entries applied, then verified, in one turn of a replay.
constexpr size_t kTurn = 100;

// Each iteration replays the first n entries and verifies the same
// entries' signatures once each (the raw cost, kept in "raw_seconds"), in
// turns of kTurn entries: this machine's speed drifts over seconds, by
// more than the difference measured, and turns this short meet the same
// speed. Both are timed on the thread's CPU clock, the replay as the
// iteration's manual time.
void Replay(benchmark::State& state) {
  Workspace& w = SharedWorkspace();
  const std::vector<SignedEntry>& entries = SignedEntries();
  const auto n = static_cast<size_t>(state.range(0));
  double raw_seconds = 0;
  for (auto _ : state) {
    auto chain = trust::Chain::New(w.builder.workspace(), &w.clock).value();
    double replay_seconds = 0;
    for (size_t turn = 0; turn < n; turn += kTurn) {
      const size_t last = std::min(n, turn + kTurn);
      const double start = ThreadCPUSeconds();
      for (size_t i = turn; i < last; ++i) {
        if (!chain->Apply(w.builder.Lines()[i])) return state.SkipWithError("entry refused");
      }
      const double applied = ThreadCPUSeconds();
      for (size_t i = turn; i < last; ++i) {
        const SignedEntry& e = entries[i];
        if (!crypto::Ed25519Verify(e.key, e.message, e.signature)) {
          return state.SkipWithError("verify failed");
        }
      }
      replay_seconds += applied - start;
      raw_seconds += ThreadCPUSeconds() - applied;
    }
    state.SetIterationTime(replay_seconds);
  }
  state.counters["raw_seconds"] =
      benchmark::Counter(raw_seconds, benchmark::Counter::kAvgIterations);
}

// The steps of one Apply besides the signature check: parsing (which makes
// the signed bytes and the hash) and, within it, the one canonical pass.
void Step(benchmark::State& state, bool (*step)(const std::string& line)) {
  const std::string& add_device = SharedWorkspace().builder.Lines()[1];
  for (auto _ : state) {
    if (!step(add_device)) state.SkipWithError("step failed");
  }
}

BENCHMARK_CAPTURE(Step, parse, [](const std::string& l) { return trust::Parse(l).has_value(); })
    ->Name("trust/step/parse")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Step, signing_forms,
                  [](const std::string& l) {
                    return sig::SigningBytesAndCanonical(trust::kEntryDomain, l).has_value();
                  })
    ->Name("trust/step/signing_forms")->Unit(benchmark::kMicrosecond);
BENCHMARK(Replay)->Name("trust/replay")->Arg(1000)->Arg(10000)->Arg(kLongestChain)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  quorlet::bench::Summary summary;
  for (int n : {1000, 10000, quorlet::bench::kLongestChain}) {
    const std::string count = std::to_string(n);
    summary.TimeVsOwnCounter("trust replay " + count + " entries", "trust/replay/" + count,
                             "raw_seconds", "Ed25519 verify of each entry, timed in turn", 1.2);
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
