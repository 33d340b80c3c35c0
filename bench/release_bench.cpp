// Release verification as the updater does it, over a 32 MiB archive of a
// release signed with the test key: the archive chosen from the listing,
// the checksum file's signature, the archive's checksum and the executable
// taken out, against SHA-256 and BLAKE2b-512 alone over the archive's
// bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/bytes.h"
#include "crypto/hash.h"
#include "node/update/archive.h"
#include "node/update/checksums.h"
#include "node/update/minisign.h"
#include "node/update/release.h"
#include "node/update/testing/test_release.h"
#include "summary.h"

namespace quorlet::bench {
namespace {

namespace update = node::update;

// An executable at the size limit hardly compresses, or it could not fill
// a 32 MiB archive: random bytes, a little short of the limit for the tar
// and gzip framing.
std::string Executable() {
  std::mt19937_64 random(29);
  std::string bytes(update::kMaxBinaryBytes - (64 << 10), '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = random();
    bytes.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
  }
  return bytes;
}

struct Fixture {
  Fixture()
      : release(update::testing::MakeTestRelease("v1.5.0", Executable())),
        listing(update::ParseRelease(release.Listing("http://127.0.0.1:1")).value()),
        public_key(update::testing::TestPublicKey()) {}

  update::testing::TestRelease release;
  update::Release listing;
  std::string public_key;
};

const Fixture& Shared() {
  static const Fixture fixture;
  return fixture;
}

void Verify(benchmark::State& state) {
  const Fixture& f = Shared();
  const base::ByteView archive = base::AsBytes(f.release.archive);
  for (auto _ : state) {
    auto asset = f.listing.SelectArchive("linux", "amd64");
    if (!asset ||
        !update::VerifyMinisign(f.public_key, base::AsBytes(f.release.signature),
                                base::AsBytes(f.release.checksums)) ||
        !update::VerifyChecksums(base::AsBytes(f.release.checksums), archive, asset->name)) {
      state.SkipWithError("release refused");
      break;
    }
    auto binary = update::ExtractBinary(archive, "quorlet");
    if (!binary) {
      state.SkipWithError("no executable");
      break;
    }
    benchmark::DoNotOptimize(binary->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
  state.counters["archive_bytes"] = static_cast<double>(archive.size());
}

void Sha256(benchmark::State& state) {
  const base::ByteView archive = base::AsBytes(Shared().release.archive);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sha256(archive));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}

void Blake2b512(benchmark::State& state) {
  const base::ByteView archive = base::AsBytes(Shared().release.archive);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Blake2b512(archive));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}

BENCHMARK(Verify)->Name("release/verify")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256)->Name("release/sha256")->Unit(benchmark::kMillisecond);
BENCHMARK(Blake2b512)->Name("release/blake2b512")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  summary.TimeVsRaw("release verification, 32 MiB archive", "release/verify",
                    {Term{"release/sha256", 1, "SHA-256"},
                     Term{"release/blake2b512", 1, "BLAKE2b-512"}},
                    1.5);
  summary.TimeVsRaw("release verification, 32 MiB archive, against its checksum alone",
                    "release/verify", {Term{"release/sha256", 1, "SHA-256"}}, std::nullopt);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
