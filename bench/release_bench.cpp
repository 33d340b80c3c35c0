// Release verification as the updater does it, over a 32 MiB archive of a
// release signed with the test key: the archive chosen from the listing,
// the checksum file's signature, the archive's checksum and the executable
// taken out, against what that work cannot do without, timed in turn: the
// archive's SHA-256 and zlib's inflate of it. The signature covers only
// the small checksum file, so no hash of the archive besides the SHA-256
// counts.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

// The archive's deflate data inflated into one reused buffer. Like
// libarchive's gzip reader, this leaves the gzip trailer's CRC alone: the
// SHA-256 already covers every byte.
bool Inflate(base::ByteView archive, std::vector<uint8_t>& out) {
  // The plain gzip header that the test archive has: no optional fields.
  constexpr size_t kHeader = 10;
  constexpr size_t kFlags = 3;
  if (archive.size() < kHeader || archive[kFlags] != 0) return false;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(archive.data() + kHeader);
  z.avail_in = static_cast<uInt>(archive.size() - kHeader);
  int got = Z_OK;
  while (got == Z_OK) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    got = inflate(&z, Z_NO_FLUSH);
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  return got == Z_STREAM_END;
}

bool VerifyOnce(const Fixture& f) {
  const base::ByteView archive = base::AsBytes(f.release.archive);
  auto asset = f.listing.SelectArchive("linux", "amd64");
  if (!asset ||
      !update::VerifyMinisign(f.public_key, base::AsBytes(f.release.signature),
                              base::AsBytes(f.release.checksums)) ||
      !update::VerifyChecksums(base::AsBytes(f.release.checksums), archive, asset->name)) {
    return false;
  }
  auto binary = update::ExtractBinary(archive, "quorlet");
  if (!binary) return false;
  benchmark::DoNotOptimize(binary->data());
  return true;
}

void Verify(benchmark::State& state) {
  const Fixture& f = Shared();
  const base::ByteView archive = base::AsBytes(f.release.archive);
  std::vector<uint8_t> inflated(64 << 10);
  double raw_seconds = 0;
  for (auto _ : state) {
    const double start = ThreadCPUSeconds();
    if (!VerifyOnce(f)) return state.SkipWithError("release refused");
    const double verified = ThreadCPUSeconds();
    benchmark::DoNotOptimize(crypto::Sha256(archive));
    if (!Inflate(archive, inflated)) return state.SkipWithError("inflate failed");
    state.SetIterationTime(verified - start);
    raw_seconds += ThreadCPUSeconds() - verified;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
  state.counters["archive_bytes"] = static_cast<double>(archive.size());
  state.counters["raw_seconds"] =
      benchmark::Counter(raw_seconds, benchmark::Counter::kAvgIterations);
}

void Sha256(benchmark::State& state) {
  const base::ByteView archive = base::AsBytes(Shared().release.archive);
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sha256(archive));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}

BENCHMARK(Verify)->Name("release/verify")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256)->Name("release/sha256")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  summary.TimeVsOwnCounter("release verification, 32 MiB archive", "release/verify",
                           "raw_seconds", "SHA-256 + zlib inflate of the archive, timed in turn",
                           1.5);
  summary.TimeVsRaw("release verification, 32 MiB archive, against its checksum alone",
                    "release/verify", {Term{"release/sha256", 1, "SHA-256"}}, std::nullopt);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
