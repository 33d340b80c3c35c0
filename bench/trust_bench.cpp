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

// Entries whose verification makes the raw cost: the first of the chain,
// every kind among them.
constexpr size_t kRawSample = 1000;

struct SignedEntry {
  crypto::Ed25519PublicKey key;
  base::Bytes message;
  base::Bytes signature;
};

// One Ed25519 verification, averaged over the entries that a replay
// verifies (their messages and signatures differ in length and cost).
void RawEd25519Verify(benchmark::State& state) {
  Workspace& w = SharedWorkspace();
  const auto root = crypto::Ed25519PublicFromSeed(
                        trust::testing::TestKey::FromLabel("root").seed).value();
  std::vector<SignedEntry> sample;
  for (size_t i = 0; i < kRawSample; ++i) {
    const std::string& line = w.builder.Lines()[i];
    sample.push_back({root, sig::SigningBytes(trust::kEntryDomain, line).value(),
                      sig::Decode(trust::Parse(line).value().sig).value()});
  }
  size_t next = 0;
  for (auto _ : state) {
    const SignedEntry& e = sample[next];
    if (!crypto::Ed25519Verify(e.key, e.message, e.signature)) state.SkipWithError("verify failed");
    next = next + 1 == sample.size() ? 0 : next + 1;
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
BENCHMARK(RawEd25519Verify)->Name("raw/ed25519_verify")->Unit(benchmark::kMicrosecond);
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
                      {Term{"raw/ed25519_verify", static_cast<double>(n), "Ed25519 verify"}}, 1.2);
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
