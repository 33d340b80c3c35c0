// Replaying a trust chain: the time against one Ed25519 verification per
// entry. This binary keeps the allocator the daemons run with; the heap
// a replay holds is measured by trust_memory_bench.
#include <benchmark/benchmark.h>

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

// The raw cost of a replay: one Ed25519 verification of each of the same
// entries, whose messages and signatures differ in length and cost. It
// takes as long as the replay, so both meet the machine in the same moods.
void RawChainVerify(benchmark::State& state) {
  const std::vector<SignedEntry>& entries = SignedEntries();
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      const SignedEntry& e = entries[i];
      if (!crypto::Ed25519Verify(e.key, e.message, e.signature)) {
        state.SkipWithError("verify failed");
        return;
      }
    }
  }
}

void Replay(benchmark::State& state) {
  Workspace& w = SharedWorkspace();
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    auto chain = ReplayOnce(w, n, state);
    if (chain == nullptr) break;
    state.PauseTiming();
    chain.reset();
    state.ResumeTiming();
  }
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
BENCHMARK(RawChainVerify)->Name("raw/ed25519_verify_entries")->Arg(1000)->Arg(10000)
    ->Arg(kLongestChain)->Unit(benchmark::kMillisecond);
BENCHMARK(Replay)->Name("trust/replay")->Arg(1000)->Arg(10000)->Arg(kLongestChain)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  for (int n : {1000, 10000, quorlet::bench::kLongestChain}) {
    const std::string count = std::to_string(n);
    summary.TimeVsRaw("trust replay " + count + " entries", "trust/replay/" + count,
                      {Term{"raw/ed25519_verify_entries/" + count, 1,
                            "Ed25519 verify of each entry"}},
                      1.2);
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
