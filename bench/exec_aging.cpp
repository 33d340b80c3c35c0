// The execution daemon's heap as the node ages: the daemon put together in
// this process as `quorlet daemon exec` puts it together (stores, audit log,
// metrics, exec service) over a node laid out under a test root, its clock
// moved on a day at a time for 445 days. Each day: five device sessions,
// each begun and ended on a thread of its own as the socket server serves a
// connection; a trust sync that leaves restricted mode and a late one that
// enters it again; on two days of three an entry that renews the node's
// key; one new audit day file, some 13 records. What the heap holds more at
// the end than after the first day, per day, against what the trust chain
// legitimately adds per entry. Needs root, like the daemon; without it,
// measures nothing and says why.
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/fake_clock.h"
#include "base/time.h"
#include "cmd/quorlet/daemon/exec_daemon.h"
#include "cmd/quorlet/testing/daemon_host.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"
#include "summary.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::bench {
namespace {

constexpr int kDays = 445;
constexpr int kSessionsPerDay = 5;
constexpr auto kDay = std::chrono::hours(24);
// Held per day beyond the trust chain's own growth: the audit log's
// record of each day file and the watch on it, and allocator slack.
constexpr double kTargetPerDay = 4096;

double HeapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
}

// The trust entries of each day, made before anything is measured: on two
// days of three, the node's key renewed for 180 days.
std::vector<std::string> TrustEntries(cmd::testing::DaemonHost& host) {
  trust::testing::ChainBuilder& chain = host.Chain();
  const auto node = trust::testing::TestKey::FromLabel("daemon-host-node");
  std::vector<std::string> entries(kDays);
  for (int day = 0; day < kDays; ++day) {
    chain.Advance(kDay);
    if (day % 3 == 2) continue;
    const std::string expiry = trust::testing::TimeText(chain.Now() + 180 * kDay);
    entries[day] = chain.SetNode(trust::testing::ByDevice(host.RootKey()), node,
                                 trust::testing::Json{{"key_expires_at", expiry}});
  }
  return entries;
}

class Node {
 public:
  Node(cmd::testing::DaemonHost& host, base::testing::FakeClock& clock, cmd::ExecDaemon& daemon)
      : host_(host),
        clock_(clock),
        service_(daemon.Service()),
        device_(noisex::testing::TestDeviceFromSeeds(host.RootKey().seed,
                                                     host.RootKey().x25519_private)
                    .value()) {}

  // One device session, begun and ended on a thread of its own.
  base::Status Session() {
    std::array<uint8_t, 16> sid{};
    ++sessions_;
    sid[0] = static_cast<uint8_t>(sessions_);
    sid[1] = static_cast<uint8_t>(sessions_ >> 8);
    const base::Bytes ephemeral(32, 0x40);
    const auto static_key = device_.static_key.Public();
    noisex::testing::OpenFields fields;
    fields.node = host_.Keys().node_id;
    fields.sid = sig::Encode(sid);
    fields.dev = device_.id;
    fields.ts = base::FormatRFC3339Seconds(clock_.Now());
    fields.eph = sig::Encode(ephemeral);
    fields.sx = sig::Encode(static_key);
    Q_ASSIGN_OR_RETURN(std::string object, noisex::testing::SignOpen(device_, fields));
    base::Status done = base::Ok();
    std::thread([&] {
      const base::Context ctx;
      const secret::Secret id(fields.sid);
      auto begun = service_.Begin(
          ctx, id, secret::Secret(std::move(object)),
          noisex::Claims{.static_key = base::Bytes(static_key.begin(), static_key.end()),
                         .ephemeral = ephemeral});
      done = begun ? service_.End(ctx, id) : base::Fail(begun.error());
    }).join();
    return done;
  }

  base::Status Day(const std::string& entry) {
    const base::Context ctx;
    clock_.Advance(kDay);
    Q_TRY(service_.Sync(ctx, clock_.Now()));
    if (!entry.empty()) Q_TRY(service_.Apply(ctx, {base::Bytes(entry.begin(), entry.end())}));
    for (int s = 0; s < kSessionsPerDay; ++s) {
      clock_.Advance(std::chrono::minutes(10));
      Q_TRY(Session());
    }
    // The network daemon's syncs stop for a while: restricted again.
    clock_.Advance(std::chrono::minutes(15));
    return service_.Sync(ctx, clock_.Now() - std::chrono::minutes(15));
  }

 private:
  cmd::testing::DaemonHost& host_;
  base::testing::FakeClock& clock_;
  node::exec::Service& service_;
  const noisex::testing::TestDevice device_;
  int sessions_ = 0;
};

int Run() {
  if (::geteuid() != 0) {
    std::printf("exec_aging: the execution daemon runs as root\n");
    return 0;
  }
  cmd::testing::DaemonHost host;
  host.Enrol();
  base::testing::FakeClock clock(host.Chain().Now());
  const std::vector<std::string> entries = TrustEntries(host);
  auto terminal = node::exec::SystemTerminalConfig();
  auto daemon = cmd::OpenExecDaemon(base::Context(), clock, std::move(*terminal), host.Paths());
  if (!daemon) {
    std::cerr << "exec_aging: " << daemon.error().Text() << "\n";
    return 1;
  }
  Node node(host, clock, **daemon);
  // What the days after the first add, apart for those with a trust entry.
  double before = 0;
  double added[2] = {0, 0};
  int days[2] = {0, 0};
  for (int day = 0; day < kDays; ++day) {
    const double at = HeapInUse();
    if (day == 1) before = at;
    if (auto done = node.Day(entries[day]); !done) {
      std::cerr << "exec_aging: day " << day << ": " << done.error().Text() << "\n";
      return 1;
    }
    if (day == 0) continue;
    const bool entry = !entries[day].empty();
    added[entry] += HeapInUse() - at;
    ++days[entry];
  }
  const double held = (HeapInUse() - before) / (kDays - 1);
  const double per_day_file = added[0] / days[0];
  PrintRow(std::cout, "exec daemon heap held per day of a node's life, " +
                          std::to_string(kDays - 1) + " days",
           FormatBytes(held),
           FormatBytes(before) + " after the first day; days without a trust entry " +
               FormatBytes(per_day_file) + ", with one " + FormatBytes(added[1] / days[1]),
           "-", "<= " + FormatBytes(kTargetPerDay), held <= kTargetPerDay ? "yes" : "no");
  return 0;
}

}  // namespace
}  // namespace quorlet::bench

int main() { return quorlet::bench::Run(); }
