// A device session through the real daemons and the test relay on
// loopback, set up as the end-to-end scenarios set it up: from the relay's
// session_open to the "node.info" answer, p50 and p99 over 200 sessions.
// Between the sessions the same run times the open's own parts: the
// network daemon's responder handshake with the execution daemon's
// admission (in this process, over the real exec socket) and a second
// "node.info" round trip. An open much slower than its parts waits on
// something none of them does, such as a delayed ACK. Beside it, when an
// OpenSSH server is installed, `ssh` to a loopback sshd running `true`,
// the reference a user would otherwise reach for. The daemons run as root
// and as the service account, which this does not create (the end-to-end
// tests do): without them it measures nothing and says why.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "local_responder.h"
#include "node/net/ws/testing/test_relay.h"
#include "ssh_reference.h"
#include "summary.h"
#include "tests/e2e/answers.h"
#include "tests/e2e/device_session.h"
#include "tests/e2e/node_processes.h"
#include "tests/e2e/relay_auth.h"
#include "tests/e2e/relay_end.h"
#include "tests/e2e/release_server.h"
#include "tests/e2e/workspace.h"

namespace quorlet::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSessions = 200;

// Both daemons logged in to the test relay and in step with it. Members
// end in reverse: the daemons before the relay's end of their connection.
struct Node {
  cmd::ServiceUser user{};
  e2e::Workspace workspace;
  std::unique_ptr<node::net::testing::TestRelay> relay;
  std::unique_ptr<e2e::ReleaseServer> releases;
  std::unique_ptr<e2e::RelayEnd> link;
  std::unique_ptr<e2e::NodeProcesses> processes;
  std::unique_ptr<LocalResponder> responder;
};

base::Result<std::unique_ptr<Node>> StartNode() {
  if (::geteuid() != 0) return base::Fail(base::Error("the daemons need root"));
  auto user = cmd::DefaultServiceUser();
  if (!user) {
    return base::Fail(base::Errorf("no service account (the end-to-end tests create it): %w",
                                   user.error()));
  }
  auto n = std::make_unique<Node>();
  n->user = *user;
  Q_ASSIGN_OR_RETURN(n->relay, node::net::testing::TestRelay::Start({}));
  // Serving no release: the daemons' check finds none.
  n->releases = e2e::ReleaseServer::Start();
  if (!n->releases) return base::Fail(base::Error("no release host"));
  n->workspace.Enrol(n->relay->URL(), n->user.uid, n->user.gid);
  n->processes = std::make_unique<e2e::NodeProcesses>(
      n->workspace, n->user, n->releases->ListingURL(), QUORLET_ROOTED_EXECUTABLE);
  const auto failed = [&](const char* what) {
    return base::Fail(base::Errorf("%s; daemons' output:\n%s", what, n->processes->Stderr()));
  };
  if (!n->processes->StartExec()) return failed("the execution daemon did not start");
  n->processes->StartNet();
  auto [ctx, cancel] = base::WithTimeout(base::Context(), e2e::kWait);
  auto peer = n->relay->Accept(ctx);
  cancel();
  if (!peer) return failed("the network daemon did not connect");
  n->link = std::make_unique<e2e::RelayEnd>(std::move(*peer));
  if (!e2e::AuthenticateNode(*n->link, n->workspace.NodeKeys(), n->workspace.Head()) ||
      !n->link->Await<wire::StatusMessage>(
          [](const wire::StatusMessage& s) { return !s.restricted; })) {
    return failed("the node did not log in");
  }
  Q_ASSIGN_OR_RETURN(n->responder, LocalResponder::Start(n->workspace, n->user));
  return n;
}

// The q-quantile of sorted samples: the nearest rank.
double Quantile(const std::vector<double>& sorted, double q) {
  const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

bool NodeInfo(e2e::DeviceSession& session, uint64_t id) {
  std::optional<wire::TransportMessage> res = session.Call(id, "node.info");
  return res && e2e::ResultOf(*res, id) != nullptr;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void SessionToNodeInfo(benchmark::State& state) {
  auto n = StartNode();
  if (!n) {
    state.SkipWithError(n.error().Text().c_str());
    for (auto _ : state) {
    }
    return;
  }
  Node& node = **n;
  const auto& keys = node.workspace.NodeKeys();
  std::vector<double> seconds;
  // Sums of the parts' times over the sessions.
  double handshake = 0;
  double admission = 0;
  double node_info = 0;
  for (auto _ : state) {
    e2e::DeviceSession session(*node.link, node.workspace.Device(), keys.node_id,
                               keys.public_x25519);
    const Clock::time_point start = Clock::now();
    const bool answered = session.Open() && NodeInfo(session, 1);
    const double elapsed = SecondsSince(start);
    const Clock::time_point again = Clock::now();
    if (!answered || !NodeInfo(session, 2)) {
      state.SkipWithError(("no node.info answer; daemons' output:\n" +
                           node.processes->Stderr()).c_str());
      break;
    }
    node_info += SecondsSince(again);
    state.SetIterationTime(elapsed);
    seconds.push_back(elapsed);
    // Closed before the next opens: the node holds sixteen at once.
    if (!session.Close("closed", "bye")) {
      state.SkipWithError("close not sent");
      break;
    }
    base::Result<LocalResponder::Times> local = node.responder->OpenOnce();
    if (!local) {
      state.SkipWithError(("local handshake: " + local.error().Text()).c_str());
      break;
    }
    handshake += local->handshake;
    admission += local->admission;
  }
  if (seconds.empty()) return;
  const auto sessions = static_cast<double>(seconds.size());
  state.counters["handshake"] = handshake / sessions;
  state.counters["admission"] = admission / sessions;
  state.counters["node_info"] = node_info / sessions;
  state.counters["parts"] = (handshake + admission + node_info) / sessions;
  std::sort(seconds.begin(), seconds.end());
  state.counters["p50"] = Quantile(seconds, 0.50);
  state.counters["p99"] = Quantile(seconds, 0.99);
}

void SshTrue(benchmark::State& state) {
  auto server = SshReference::Start();
  if (!server) {
    state.SkipWithError(server.error().Text().c_str());
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    base::Status ran = (*server)->RunTrue();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ran) {
      state.SkipWithError(ran.error().Text().c_str());
      break;
    }
  }
}

}  // namespace
}  // namespace quorlet::bench

int main(int argc, char** argv) {
  using quorlet::bench::Term;
  quorlet::bench::Summary summary;
  benchmark::RegisterBenchmark("session/node_info", quorlet::bench::SessionToNodeInfo)
      ->Iterations(quorlet::bench::kSessions)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  summary.TimeVsOwnCounter("device session open / its parts", "session/node_info", "parts",
                           "responder handshake + exec admission + node.info round trip", 1.5);
  const bool ssh = quorlet::bench::SshReference::Installed();
  if (ssh) {
    benchmark::RegisterBenchmark("session/ssh_true", quorlet::bench::SshTrue)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // The session should open well within what the reference takes.
    for (const char* q : {"p50", "p99"}) {
      summary.CounterTimeVsRaw(std::string("device session to node.info, ") + q,
                               "session/node_info", q,
                               {Term{"session/ssh_true", 1,
                                     "ssh to loopback sshd running true"}},
                               0.5);
    }
  } else {
    std::printf("no OpenSSH server installed: no ssh reference\n");
    for (const char* q : {"p50", "p99"}) {
      summary.CounterTime(std::string("device session to node.info, ") + q,
                          "session/node_info", q, std::nullopt);
    }
  }
  return quorlet::bench::RunAndSummarize(argc, argv, summary);
}
