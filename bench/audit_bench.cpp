// The audit log's readiness check and append on logs of 1k, 10k and 100k
// records, against a full verification of the same log. Records are laid
// out a thousand to a day file, as a busy node writes them, and once all in
// one day file, the worst case for the file an append rewrites. Beside it,
// one admission's audit work (a readiness check and an append) with 6k and
// 100k records in today's file under back-to-back appends, against the
// least any append must do: read today's file, hash it with SHA-256 and
// write it anew, flushing the file and its directory. Also a full
// verification of 100k records against SHA-256 of the same bytes, and the
// command line's `audit` listing of 100k records against 50k.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audit_records.h"
#include "base/bytes.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/local/local_commands.h"
#include "base/fd.h"
#include "base/fs.h"
#include "base/testing/fake_clock.h"
#include "crypto/hash.h"
#include "base/testing/temp_dir.h"
#include "node/audit/files.h"
#include "node/audit/log.h"
#include "node/audit/names.h"
#include "i18n/i18n.h"
#include "summary.h"

namespace quorlet::bench {
namespace {

constexpr int kBusyDay = 1000;

// A log of n records written straight into its files, per_day to a day file.
class AuditLog {
 public:
  AuditLog(int n, int per_day) {
    files_ = node::audit::OpenFiles(tmp_.Join("audit")).value();
    const base::WallTime last = WriteAuditRecords(ctx_, *files_, n, per_day);
    clock_.SetWall(last + std::chrono::seconds(1));
    log_ = node::audit::Log::New(ctx_, files_.get(), &clock_).value();
    // Files changed in the current second are read again by every check;
    // a running log's past files are long settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    if (!log_->Ready(ctx_)) std::abort();
  }

  node::audit::Log& log() { return *log_; }
  base::Status Append() {
    clock_.Advance(std::chrono::seconds(1));
    return log_->Append(ctx_, SessionBegin(0));
  }
  const base::Context& ctx() const { return ctx_; }
  // The day file an append goes to.
  std::string Today() const { return tmp_.Join("audit/" + node::audit::DayFileName(clock_.Now())); }
  std::string Scratch() const { return tmp_.Join("raw"); }
  // Every day file's bytes, in name order.
  std::string Bytes() {
    std::string all;
    auto names = files_->Names(ctx_).value();
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (node::audit::IsDayFileName(name)) all += files_->Read(ctx_, name).value().value();
    }
    return all;
  }

 private:
  base::testing::TempDir tmp_;
  std::unique_ptr<node::audit::Files> files_;
  base::testing::FakeClock clock_;
  base::Context ctx_;
  std::unique_ptr<node::audit::Log> log_;
};

AuditLog& Shared(int n, int per_day) {
  static std::map<std::pair<int, int>, std::unique_ptr<AuditLog>> logs;
  auto& log = logs[{n, per_day}];
  if (!log) log = std::make_unique<AuditLog>(n, per_day);
  return *log;
}

int PerDay(const benchmark::State& state) {
  return state.range(1) == 0 ? kBusyDay : static_cast<int>(state.range(0));
}

void Ready(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), PerDay(state));
  for (auto _ : state) {
    if (!a.log().Ready(a.ctx())) state.SkipWithError("not ready");
  }
}

void ReadyAfterAppend(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), PerDay(state));
  for (auto _ : state) {
    state.PauseTiming();
    if (!a.Append()) state.SkipWithError("append failed");
    state.ResumeTiming();
    if (!a.log().Ready(a.ctx())) state.SkipWithError("not ready");
  }
}

void Append(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), PerDay(state));
  for (auto _ : state) {
    if (!a.Append()) state.SkipWithError("append failed");
  }
}

void FullVerify(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), PerDay(state));
  for (auto _ : state) {
    if (a.log().Verify(a.ctx()).error) state.SkipWithError("verification failed");
  }
}

void Admission(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!a.log().Ready(a.ctx())) state.SkipWithError("not ready");
    if (!a.Append()) state.SkipWithError("append failed");
  }
}

// SHA-256 of the bytes of every day file a full verification reads.
void Sha256OfLog(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), PerDay(state));
  const std::string bytes = a.Bytes();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sha256(base::AsBytes(bytes)));
}

// `quorlet audit` over a log of n records, a thousand to a day file: it
// opens the log, verifying it, and prints every record; with {n, 1},
// `quorlet audit --verify`, which lists from that same walk.
void CommandLineListing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> args =
      state.range(1) == 1 ? std::vector<std::string>{"--verify"} : std::vector<std::string>{};
  base::testing::TempDir tmp;
  const std::string dir = tmp.Join("audit");
  base::Context ctx;
  const base::WallTime last =
      WriteAuditRecords(ctx, *node::audit::OpenFiles(dir).value(), n, kBusyDay);
  cmd::DiscardWriter out;
  cmd::CliEnv env;
  env.out = &out;
  env.err_out = &out;
  env.paths.audit = dir;
  env.now = [last] { return last + std::chrono::seconds(1); };
  env.catalog = i18n::Load("en").value();
  for (auto _ : state) {
    if (cmd::RunAudit(ctx, args, env).code != 0) state.SkipWithError("audit failed");
  }
}

// What rewriting today's file costs at the least: its bytes read and
// hashed, written to a new file beside the copy, flushed, renamed over it,
// and the directory flushed. Away from the audit directory, which holds
// nothing else.
void RawRewrite(benchmark::State& state) {
  AuditLog& a = Shared(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)));
  const std::string dir = a.Scratch();
  if (!base::MkdirAll(dir, 0700)) std::abort();
  base::UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string temp = dir + "/copy.tmp";
  const std::string copy = dir + "/copy";
  for (auto _ : state) {
    std::string content;
    base::UniqueFd in(::open(a.Today().c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid() || base::ReadAll(in.Get(), content) != 0) state.SkipWithError("read");
    benchmark::DoNotOptimize(crypto::Sha256(base::AsBytes(content)));
    base::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.Valid() || base::WriteAll(out.Get(), base::AsBytes(content)) != 0 ||
        ::fsync(out.Get()) != 0 || ::rename(temp.c_str(), copy.c_str()) != 0 ||
        ::fsync(dir_fd.Get()) != 0) {
      state.SkipWithError("write");
    }
  }
}

// {records, 0}: a thousand records a day; {records, 1}: all in one day.
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "one_day"});
  for (int n : {1000, 10000, 100000}) b->Args({n, 0});
  b->Args({100000, 1});
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Ready)->Name("audit/ready")->Apply(Sizes);
BENCHMARK(ReadyAfterAppend)->Name("audit/ready_after_append")->Apply(Sizes);
BENCHMARK(Append)->Name("audit/append")->Apply(Sizes);
BENCHMARK(FullVerify)->Name("audit/verify")->Apply(Sizes);
BENCHMARK(Sha256OfLog)->Name("audit/sha256")->Args({100000, 0})->ArgNames({"records", "one_day"})
    ->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(CommandLineListing)->Name("audit/command_line")->ArgNames({"records", "verify"})
    ->Args({50000, 0})->Args({100000, 0})->Args({100000, 1})->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Records in today's file; every admission appends one more.
void TodaySizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records"});
  for (int n : {6000, 100000}) b->Args({n});
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Admission)->Name("audit/admission")->Apply(TodaySizes);
BENCHMARK(RawRewrite)->Name("audit/raw_rewrite")->Apply(TodaySizes);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  const std::pair<std::string, std::string> layouts[] = {
      {"records:1000/one_day:0", "1k records"},
      {"records:10000/one_day:0", "10k records"},
      {"records:100000/one_day:0", "100k records"},
      {"records:100000/one_day:1", "100k records in one day file"},
  };
  for (const auto& [args, what] : layouts) {
    const std::string full = "audit/verify/" + args;
    summary.TimeVsRaw("audit Ready, " + what, "audit/ready/" + args,
                      {Term{full, 1, "full verification"}}, std::nullopt);
    summary.TimeVsRaw("audit Ready after an Append, " + what, "audit/ready_after_append/" + args,
                      {Term{full, 1, "full verification"}}, std::nullopt);
    summary.Time("audit Append, " + what, "audit/append/" + args, std::nullopt);
  }
  for (const auto& [records, what] : {std::pair<std::string, std::string>{"6000", "6k"},
                                     {"100000", "100k"}}) {
    summary.TimeVsRaw("audit admission (Ready + Append), " + what + " records in today's file",
                      "audit/admission/records:" + records,
                      {Term{"audit/raw_rewrite/records:" + records, 1,
                            "read + SHA-256 + rewrite of today's file, 2 flushes"}},
                      2.0);
  }
  summary.TimeVsRaw("audit full verification, 100k records (target)",
                    "audit/verify/records:100000/one_day:0",
                    {Term{"audit/sha256/records:100000/one_day:0", 1,
                          "SHA-256 of the same bytes"}},
                    8.0);
  summary.TimeVsRaw("quorlet audit, 100k records (target)",
                    "audit/command_line/records:100000/verify:0",
                    {Term{"audit/command_line/records:50000/verify:0", 1,
                          "the same of 50k records"}},
                    2.2);
  summary.TimeVsRaw("quorlet audit --verify, 100k records",
                    "audit/command_line/records:100000/verify:1",
                    {Term{"audit/command_line/records:100000/verify:0", 1,
                          "quorlet audit, one walk"}},
                    std::nullopt);
  summary.Time("audit Ready, 100k records (target)", "audit/ready/records:100000/one_day:0", 10e-3);
  summary.Time("audit Ready after an Append, 100k records (target)",
               "audit/ready_after_append/records:100000/one_day:0", 10e-3);
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
