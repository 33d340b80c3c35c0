// The execution daemon's memory under many admissions: the real daemon of
// the test build on an enrolled test host, and 16 threads of this process
// that each open device sessions over their own exec socket connections and
// end them again, 6,000 admissions in all, every record in today's day
// file. The daemon's peak resident set is read from its status. Like the
// session benchmark it needs root and the service account, which the
// end-to-end tests create; without them it measures nothing and says why.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acting_as.h"
#include "crypto/random.h"
#include "node/net/ipc_client.h"
#include "node/net/ipc_session.h"
#include "noisex/session.h"
#include "noisex/testing/test_device.h"
#include "sig/sig.h"
#include "summary.h"
#include "tests/e2e/node_processes.h"
#include "tests/e2e/workspace.h"
#include "trust/testing/chain_builder.h"

namespace quorlet::bench {
namespace {

constexpr int kConnections = 16;
constexpr int kAdmissions = 6000;
constexpr double kTarget = 40.0 * (1 << 20);

// A member of /proc/<pid>/status in bytes ("kB" given).
double StatusOf(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// One admission of the workspace's device, ended again at once.
base::Status AdmitOnce(node::net::IPCClient& client, const e2e::Workspace& workspace) {
  const noisex::testing::TestDevice& device = workspace.Device();
  const auto static_key = device.static_key.Public();
  base::Bytes sid(16);
  base::Bytes ephemeral(32);
  Q_TRY(crypto::RandomBytes(sid));
  Q_TRY(crypto::RandomBytes(ephemeral));
  noisex::testing::OpenFields fields;
  fields.node = workspace.NodeKeys().node_id;
  fields.sid = sig::Encode(sid);
  fields.dev = device.id;
  fields.ts = trust::testing::TimeText(std::chrono::system_clock::now());
  fields.eph = sig::Encode(ephemeral);
  fields.sx = sig::Encode(static_key);
  Q_ASSIGN_OR_RETURN(std::string object, noisex::testing::SignOpen(device, fields));
  noisex::Claims claims{.static_key = base::Bytes(static_key.begin(), static_key.end()),
                        .ephemeral = ephemeral};
  const base::Context ctx;
  // Close waits for the daemon to end the session, so the next admission
  // of this thread never finds it still counted.
  Q_ASSIGN_OR_RETURN(auto admitted, client.Sessions().Begin(ctx, secret::Secret(fields.sid),
                                                            secret::Secret(std::move(object)),
                                                            claims));
  return admitted.session->Close(ctx);
}

int Run() {
  if (::geteuid() != 0) {
    std::printf("exec_memory: the daemons need root\n");
    return 0;
  }
  auto user = cmd::DefaultServiceUser();
  if (!user) {
    std::printf("exec_memory: no service account (the end-to-end tests create it): %s\n",
                user.error().Text().c_str());
    return 0;
  }
  e2e::Workspace workspace;
  // The network daemon is not started: no relay, no release host.
  workspace.Enrol("wss://127.0.0.1:9/relay", user->uid, user->gid);
  e2e::NodeProcesses processes(workspace, *user, "https://127.0.0.1:9/releases",
                               QUORLET_ROOTED_EXECUTABLE);
  if (!processes.StartExec()) {
    std::cerr << "exec_memory: the execution daemon did not start\n" << processes.Stderr();
    return 1;
  }
  const pid_t exec = processes.ExecPid();
  const double rss_before = StatusOf(exec, "VmRSS");

  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  {
    std::vector<std::jthread> workers;
    for (int w = 0; w < kConnections; ++w) {
      workers.emplace_back([&] {
        auto client = node::net::NewIPCClient(workspace.Paths().socket);
        client->SetDialer([dial = client->CurrentDialer(), u = *user](
                              const base::Context& ctx) -> base::Result<base::UniqueFd> {
          ActingAs as(u);
          if (!as.Ok()) return base::Fail(base::Error("act as the service account"));
          return dial(ctx);
        });
        while (!failed && next.fetch_add(1) < kAdmissions) {
          if (auto done = AdmitOnce(*client, workspace); !done) {
            std::cerr << "exec_memory: admission: " << done.error().Text() << "\n";
            failed = true;
          }
        }
      });
    }
  }
  if (failed) {
    std::cerr << processes.Stderr();
    return 1;
  }
  const double peak = StatusOf(exec, "VmHWM");
  const double rss_after = StatusOf(exec, "VmRSS");
  PrintRow(std::cout,
           "exec daemon peak RSS, " + std::to_string(kAdmissions) + " admissions over " +
               std::to_string(kConnections) + " connections, one day file",
           FormatBytes(peak), FormatBytes(rss_before) + " at start, " + FormatBytes(rss_after) +
               " at the end",
           "-", "<= " + FormatBytes(kTarget), peak <= kTarget ? "yes" : "no");
  return processes.StopExec() ? 0 : 1;
}

}  // namespace
}  // namespace quorlet::bench

int main() { return quorlet::bench::Run(); }
