// The audit backup uninstall takes, over an audit log of 100k records a
// thousand to a day file in a scratch host's state directory, against
// Zstandard alone compressing the same record bytes at the level the
// backup uses: in one call, and as a stream fed in the archive writer's
// 10 KiB blocks, as the backup's compressor is fed. All are timed on the
// wall clock: the backup flushes its archive to disk on purpose.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audit_records.h"
#include "base/context.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "node/audit/files.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/testing/fake_host.h"
#include "node/platform/testing/files.h"
#include "node/uninstall/backup.h"
#include "summary.h"

namespace quorlet::bench {
namespace {

constexpr int kRecords = 100000;
constexpr int kPerDay = 1000;

struct Host {
  Host() {
    node::platform::testing::MakeDir(fs->Resolve(node::platform::kAuditDir), 0700);
    node::platform::testing::MakeDir(fs->Resolve("/var/lib"), 0755);
    auto files = node::audit::OpenFiles(fs->Resolve(node::platform::kAuditDir));
    if (!files) std::abort();
    clock.SetWall(WriteAuditRecords(ctx, **files, kRecords, kPerDay));
    // What the backup reads, in its order: the same bytes for Zstandard.
    auto records = node::uninstall::RecordFiles(*fs, std::string(node::platform::kAuditDir),
                                                "exec/audit/");
    if (!records) std::abort();
    for (const auto& record : *records) {
      if (record.dir) continue;
      auto content = fs->ReadFile(record.path);
      if (!content) std::abort();
      record_bytes += *content;
    }
  }

  base::testing::TempDir root;
  std::shared_ptr<node::platform::OSFS> fs = node::platform::testing::RootedFS(root);
  base::testing::FakeClock clock;
  base::Context ctx;
  std::string record_bytes;
};

Host& Shared() {
  static Host host;
  return host;
}

void Backup(benchmark::State& state) {
  Host& host = Shared();
  const node::uninstall::Deps deps{.fs = host.fs.get(), .clock = &host.clock};
  for (auto _ : state) {
    auto path = node::uninstall::BackupRecords(host.ctx, false, deps);
    if (!path || path->empty()) {
      state.SkipWithError("no backup");
      break;
    }
    // The day's names give out after a hundred backups.
    state.PauseTiming();
    if (!host.fs->Remove(*path)) state.SkipWithError("backup not removed");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * host.record_bytes.size()));
}

void RawZstd(benchmark::State& state) {
  const std::string& src = Shared().record_bytes;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  std::vector<char> dst(ZSTD_compressBound(src.size()));
  for (auto _ : state) {
    const size_t n = ZSTD_compressCCtx(cctx.get(), dst.data(), dst.size(), src.data(), src.size(),
                                       ZSTD_CLEVEL_DEFAULT);
    if (ZSTD_isError(n)) {
      state.SkipWithError(ZSTD_getErrorName(n));
      break;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

void RawZstdStream(benchmark::State& state) {
  constexpr size_t kBlock = 10240;
  const std::string& src = Shared().record_bytes;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  std::vector<char> dst(ZSTD_CStreamOutSize());
  for (auto _ : state) {
    ZSTD_CCtx_reset(cctx.get(), ZSTD_reset_session_only);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
    size_t left = 1;
    for (size_t at = 0; at < src.size() || left != 0;) {
      const size_t n = std::min(kBlock, src.size() - at);
      ZSTD_inBuffer in{src.data() + at, n, 0};
      const ZSTD_EndDirective mode = at + n == src.size() ? ZSTD_e_end : ZSTD_e_continue;
      do {
        ZSTD_outBuffer out{dst.data(), dst.size(), 0};
        left = ZSTD_compressStream2(cctx.get(), &out, &in, mode);
        if (ZSTD_isError(left)) {
          state.SkipWithError(ZSTD_getErrorName(left));
          return;
        }
        benchmark::DoNotOptimize(out.pos);
      } while (in.pos < in.size || (mode == ZSTD_e_end && left != 0));
      at += n;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}

BENCHMARK(Backup)->Name("backup/audit")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawZstd)->Name("backup/raw_zstd")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawZstdStream)
    ->Name("backup/raw_zstd_stream")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  summary.TimeVsRaw("audit backup, 100k records", "backup/audit",
                    {Term{"backup/raw_zstd", 1, "zstd of the record bytes"}}, 1.5);
  summary.TimeVsRaw("audit backup, 100k records, against a zstd stream", "backup/audit",
                    {Term{"backup/raw_zstd_stream", 1, "zstd stream of the record bytes"}},
                    std::nullopt);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
