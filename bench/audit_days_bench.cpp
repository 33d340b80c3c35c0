// A device session's admission and end in the exec service, whose audit log
// holds one past day file, or 1,825 of them (five years of a node that
// writes 12 records a day): the readiness checks and appends of a session
// should cost the same however old the log is. The service runs in this
// process over real stores in a temporary directory; each repetition starts
// from a fresh copy of the same log, its past files settled, and today's
// file empty. The same over a store that gives no watch shows what a node
// pays where the watch cannot be trusted: a look at every file's stamp.
// The same while another open file may write a past day file, which each
// check then reads. As root, in a mount namespace of its own: the same
// while an unrelated file system is mounted or unmounted 100 times a
// second, as on a container host, and while a mount at the audit directory
// before every check makes the watch lose what it would report, so that
// each check walks every file as the store without a watch does; and on
// an overlay, as a container's state sits on, where neither a watch nor a
// lease can be trusted and every check reads every day file, set against
// as many full walks (Log::Verify) of the same log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mount.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "audit_records.h"
#include "base/fd.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_dir.h"
#include "node/audit/files.h"
#include "node/audit/log.h"
#include "node/audit/testing/forwarding_store.h"
#include "node/audit/testing/own_mounts.h"
#include "node/exec/service.h"
#include "node/exec/trust_copy.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/testing/chain_builder.h"
#include "trust/testing/test_keys.h"

namespace quorlet::bench {
namespace {

namespace fs = std::filesystem;
using trust::testing::TestKey;

constexpr int kRecordsPerDay = 12;
constexpr int kPairs = 200;

class AnyUser : public noisex::UserPolicy {
 public:
  base::Status CheckUser(const base::Context&, const std::optional<std::string>&) override {
    return base::Ok();
  }
};

// The workspace of the node, begun at `start`: genesis by "root", this
// node, and the device that opens the sessions.
struct Workspace {
  TestKey root = TestKey::FromLabel("root");
  TestKey node = TestKey::FromLabel("node");
  TestKey laptop = TestKey::FromLabel("laptop");
  trust::testing::ChainBuilder builder;
  noisex::testing::TestDevice device;

  explicit Workspace(base::WallTime start) : builder("ws_bench", start) {
    builder.Genesis(root, TestKey::FromLabel("recovery"));
    builder.AddNode(trust::testing::ByDevice(root), node);
    builder.AddDevice(trust::testing::ByDevice(root), laptop);
    device = noisex::testing::TestDeviceFromSeeds(laptop.seed, laptop.x25519_private).value();
  }
};

// An audit directory of `days` past day files, written once per process
// and copied for every repetition; the time after its last record.
class Template {
 public:
  explicit Template(int days) {
    const base::Context ctx;
    auto files = node::audit::OpenFiles(Dir()).value();
    last_ = WriteAuditRecords(ctx, *files, days * kRecordsPerDay, kRecordsPerDay);
  }
  std::string Dir() const { return tmp_.Join("audit"); }
  base::WallTime Last() const { return last_; }

 private:
  base::testing::TempDir tmp_;
  base::WallTime last_;
};

const Template& SharedTemplate(int days) {
  static std::map<int, std::unique_ptr<Template>> templates;
  auto& t = templates[days];
  if (!t) t = std::make_unique<Template>(days);
  return *t;
}

// The time an hour into the day after t.
base::WallTime NextDay(base::WallTime t) {
  return std::chrono::floor<std::chrono::days>(t) + std::chrono::days(1) + std::chrono::hours(1);
}

// The audit store as a file system without a trusted watch leaves it.
class Unwatched : public node::audit::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  base::Result<std::unique_ptr<node::audit::DirWatch>> WatchFiles() override {
    return std::unique_ptr<node::audit::DirWatch>();
  }
};

// Where the copy of the audit log lies, and how its store stands to it.
enum class AuditStore {
  kWatched,    // on the test's disk, watched
  kUnwatched,  // the same through a store that gives no watch
  kOverlay,    // on an overlay (needs root)
};

// The exec service over a trust copy of a workspace begun an hour into the
// day after the template's last record, with a copy of the template's
// audit log, its clock at that time.
class Node {
 public:
  Node(const Template& audit, AuditStore where)
      : workspace_(NextDay(audit.Last())), clock_(NextDay(audit.Last())) {
    const base::Context ctx;
    const Workspace& w = workspace_;
    if (where == AuditStore::kOverlay) {
      overlay_.emplace(tmp_.Join("layers"));
      if (!overlay_->Mounted()) std::abort();
      audit_dir_ = tmp_.Join("layers/merged/audit");
    }
    fs::copy(audit.Dir(), audit_dir_, fs::copy_options::recursive);
    exec_files_ = node::audit::OpenFiles(tmp_.Join("exec")).value();
    if (!exec_files_->WriteAtomic(ctx, node::exec::kTrustFile, w.builder.File())) std::abort();
    audit_files_ = node::audit::OpenFiles(audit_dir_).value();
    unwatched_ = std::make_unique<Unwatched>(*audit_files_);
    // A running node's past files are long settled: changed in an earlier
    // second than any check.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    node::audit::Storage* store = where == AuditStore::kUnwatched
                                      ? static_cast<node::audit::Storage*>(unwatched_.get())
                                      : audit_files_.get();
    log_ = node::audit::Log::New(ctx, store, &clock_).value();
    node::exec::ServiceConfig config;
    config.workspace = w.builder.workspace();
    config.node = w.node.node_id;
    config.genesis_hash = node::exec::PinnedGenesis(ctx, *exec_files_).value();
    config.clock = &clock_;
    config.files = exec_files_.get();
    config.audit = log_.get();
    config.users = std::make_shared<AnyUser>();
    service_ = node::exec::New(ctx, std::move(config)).value();
  }

  // Session n's ID and its session-open object, signed by the device now.
  struct Open {
    secret::Secret sid;
    secret::Secret object;
    noisex::Claims claims;
  };
  Open SignOpen(int n) {
    std::array<uint8_t, 16> sid{};
    sid[0] = static_cast<uint8_t>(n);
    sid[1] = static_cast<uint8_t>(n >> 8);
    const base::Bytes ephemeral(32, 0x40);
    const auto static_key = workspace_.device.static_key.Public();
    noisex::testing::OpenFields fields;
    fields.node = workspace_.node.node_id;
    fields.sid = sig::Encode(sid);
    fields.dev = workspace_.device.id;
    fields.ts = base::FormatRFC3339Seconds(clock_.Now());
    fields.eph = sig::Encode(ephemeral);
    fields.sx = sig::Encode(static_key);
    std::string object = noisex::testing::SignOpen(workspace_.device, fields).value();
    return Open{secret::Secret(fields.sid), secret::Secret(std::move(object)),
                noisex::Claims{.static_key = base::Bytes(static_key.begin(), static_key.end()),
                               .ephemeral = ephemeral}};
  }

  node::exec::Service& service() { return *service_; }
  node::audit::Log& log() { return *log_; }
  const std::string& AuditDir() const { return audit_dir_; }
  // One pair a second, so that the session IDs' hold passes.
  void Tick() { clock_.Advance(std::chrono::seconds(1)); }

 private:
  const Workspace workspace_;
  base::testing::TempDir tmp_;
  std::optional<node::audit::testing::ScopedOverlay> overlay_;
  std::string audit_dir_ = tmp_.Join("audit");
  base::testing::FakeClock clock_;
  std::unique_ptr<node::audit::Files> exec_files_;
  std::unique_ptr<node::audit::Files> audit_files_;
  std::unique_ptr<Unwatched> unwatched_;
  std::unique_ptr<node::audit::Log> log_;
  std::unique_ptr<node::exec::Service> service_;
};

// Called, untimed, before each check of a pair.
using BeforeCheck = std::function<void()>;

void RunPairs(benchmark::State& state, Node& node, const BeforeCheck& before_check) {
  const base::Context ctx;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    node.Tick();
    const Node::Open open = node.SignOpen(n++);
    if (before_check) before_check();
    state.ResumeTiming();
    if (auto begun = node.service().Begin(ctx, open.sid, open.object, open.claims); !begun) {
      state.SkipWithError(("admission refused: " + begun.error().Text()).c_str());
      return;
    }
    if (before_check) {
      state.PauseTiming();
      before_check();
      state.ResumeTiming();
    }
    if (!node.service().End(ctx, open.sid)) {
      state.SkipWithError("end refused");
      return;
    }
  }
}

void SessionPair(benchmark::State& state) {
  Node node(SharedTemplate(static_cast<int>(state.range(0))),
            state.range(1) != 0 ? AuditStore::kWatched : AuditStore::kUnwatched);
  RunPairs(state, node, {});
}

void SessionPairOverlay(benchmark::State& state) {
  Node node(SharedTemplate(static_cast<int>(state.range(0))), AuditStore::kOverlay);
  RunPairs(state, node, {});
}

// One walk that reads and verifies every day file.
void FullWalk(benchmark::State& state) {
  Node node(SharedTemplate(static_cast<int>(state.range(0))), AuditStore::kWatched);
  const base::Context ctx;
  for (auto _ : state) {
    if (node.log().Verify(ctx).error) {
      state.SkipWithError("verification failed");
      return;
    }
  }
}

// A tmpfs mounted and unmounted in turn at a directory of its own, `per_second`
// changes a second, until destroyed.
class MountChurn {
 public:
  explicit MountChurn(int per_second)
      : thread_([this, per_second](std::stop_token stop) { Run(stop, per_second); }) {}

 private:
  void Run(const std::stop_token& stop, int per_second) {
    const std::string dir = tmp_.Join("churn");
    fs::create_directory(dir);
    const auto period = std::chrono::microseconds(1000000 / per_second);
    auto next = std::chrono::steady_clock::now();
    bool mounted = false;
    std::mutex mu;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
      mounted = mounted ? ::umount2(dir.c_str(), 0) != 0
                        : ::mount("tmpfs", dir.c_str(), "tmpfs", 0, nullptr) == 0;
      next += period;
      std::unique_lock lock(mu);
      wake.wait_until(lock, stop, next, [] { return false; });
    }
    if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
  }

  base::testing::TempDir tmp_;
  std::jthread thread_;
};

void SessionPairMountChurn(benchmark::State& state) {
  Node node(SharedTemplate(static_cast<int>(state.range(0))), AuditStore::kWatched);
  MountChurn churn(static_cast<int>(state.range(1)));
  RunPairs(state, node, {});
}

// The oldest day file held open for writing by another open file: each
// check reads it in full.
void SessionPairHeld(benchmark::State& state) {
  Node node(SharedTemplate(static_cast<int>(state.range(0))), AuditStore::kWatched);
  std::string oldest;
  for (const auto& entry : fs::directory_iterator(node.AuditDir())) {
    const std::string name = entry.path().filename();
    if (name.ends_with(".jsonl") && (oldest.empty() || name < oldest)) oldest = name;
  }
  base::UniqueFd holder(::open((node.AuditDir() + "/" + oldest).c_str(), O_RDWR | O_CLOEXEC));
  if (!holder.Valid()) {
    state.SkipWithError("cannot hold a day file");
    return;
  }
  RunPairs(state, node, {});
}

// Before each check, the audit directory is bound over itself, or that
// mount taken away: a change at the directory, which the watch reports as
// changes lost.
void SessionPairLostReports(benchmark::State& state) {
  Node node(SharedTemplate(static_cast<int>(state.range(0))), AuditStore::kWatched);
  const std::string dir = node.AuditDir();
  bool mounted = false;
  RunPairs(state, node, [&] {
    mounted = mounted ? ::umount2(dir.c_str(), 0) != 0
                      : ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
  });
  if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
}

// A fixed number of pairs per repetition: each repetition copies the log
// and waits for it to settle, which the benchmark library would repeat for
// every trial run.
BENCHMARK(SessionPairHeld)
    ->Name("audit/session_pair_held")
    ->ArgNames({"day_files"})
    ->Args({1825})
    ->Iterations(kPairs)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(FullWalk)
    ->Name("audit/full_walk")
    ->ArgNames({"day_files"})
    ->Args({1825})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SessionPair)
    ->Name("audit/session_pair")
    ->ArgNames({"day_files", "watched"})
    ->Args({1, 1})
    ->Args({1825, 1})
    ->Args({1825, 0})
    ->Iterations(kPairs)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::SessionPairLostReports;
  using quorlet::bench::SessionPairMountChurn;
  using quorlet::bench::SessionPairOverlay;
  // Mounts need root, and a namespace of their own keeps them from the host.
  const bool own_mounts = quorlet::node::audit::testing::OwnMounts();
  if (own_mounts) {
    benchmark::RegisterBenchmark("audit/session_pair_mount_churn", SessionPairMountChurn)
        ->ArgNames({"day_files", "changes_per_second"})
        ->Args({1825, 100})
        ->Iterations(quorlet::bench::kPairs)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("audit/session_pair_lost_reports", SessionPairLostReports)
        ->ArgNames({"day_files"})
        ->Args({1825})
        ->Iterations(quorlet::bench::kPairs)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    // Each pair reads five years of day files at each check: fewer pairs.
    benchmark::RegisterBenchmark("audit/session_pair_overlay", SessionPairOverlay)
        ->ArgNames({"day_files"})
        ->Args({1825})
        ->Iterations(quorlet::bench::kPairs / 10)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  } else {
    std::printf("audit_days: the rows with mounts need root\n");
  }
  quorlet::bench::Summary summary;
  const quorlet::bench::Term one_file{"audit/session_pair/day_files:1/watched:1", 1,
                                      "the same over 1 day file"};
  summary.TimeVsRaw("exec session Begin + End, 1,825 day files (target)",
                    "audit/session_pair/day_files:1825/watched:1", {one_file}, 1.3);
  summary.TimeVsRaw("the same without a trusted watch: every file's stamp at each check",
                    "audit/session_pair/day_files:1825/watched:0", {one_file}, std::nullopt);
  summary.TimeVsRaw("the same with one past day file held open for writing elsewhere",
                    "audit/session_pair_held/day_files:1825",
                    {{"audit/session_pair/day_files:1825/watched:1", 1, "none held"}},
                    std::nullopt);
  if (own_mounts) {
    summary.TimeVsRaw("the same with 100 unrelated mount changes a second (target)",
                      "audit/session_pair_mount_churn/day_files:1825/changes_per_second:100",
                      {{"audit/session_pair/day_files:1825/watched:1", 1, "none"}}, 1.3);
    summary.TimeVsRaw("the same, the watch losing its reports before each check",
                      "audit/session_pair_lost_reports/day_files:1825",
                      {{"audit/session_pair/day_files:1825/watched:0", 1, "without a watch"}},
                      std::nullopt);
    // Admission's two readiness checks and its append, and the end's append.
    summary.TimeVsRaw("the same on an overlay: every check reads every day file (target)",
                      "audit/session_pair_overlay/day_files:1825",
                      {{"audit/full_walk/day_files:1825", 4, "full walks, one per check"}},
                      1.0);
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
