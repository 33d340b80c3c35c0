// The server commands on a scratch host: the node's files under a
// temporary root, the platform over a recording runner, a fake clock whose
// waits are recorded instead of slept, and writers that keep the output.
// Nothing runs systemctl and nothing is written outside the root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/console/central_client.h"
#include "cmd/quorlet/testing/test_writer.h"
#include "i18n/i18n.h"
#include "node/net/state.h"
#include "node/platform/testing/fake_host.h"

namespace quorlet::cmd::testing {

// Printed as the console's address once enrolled; never dialled.
inline constexpr char kTestConsoleURL[] = "https://console.example";
inline constexpr char kTestHostname[] = "node-host";
inline constexpr char kTestExecPath[] = "/usr/local/bin/quorlet";

// What a test drives besides the host.
struct NodeTestSeams {
  std::function<int()> euid;
  base::testing::FakeClock* clock = nullptr;
  // Each wait is recorded here and moves the clock on by its length.
  std::vector<base::Duration>* waits = nullptr;
};

// The seams over `host`: its platform, the service account its user lookup
// knows, the node's files at their host paths under its root, the real
// chown, the notice dialled to the state file's first (loopback) address
// and the units stopped through the platform.
NodeDeps FakeNodeDeps(const node::platform::testing::FakeHost& host, const NodeTestSeams& seams,
                      const console::NodeEnrollClient& client, const i18n::Catalog& catalog,
                      Writer& out, Writer& err_out);

// One scratch host with a machine ID, the executable at kTestExecPath,
// root as the effective user and the English catalogue.
class NodeTestHost {
 public:
  NodeTestHost();

  NodeDeps Deps(const console::NodeEnrollClient& client);
  void WriteState(const node::net::State& state) const;

  node::platform::testing::FakeHost host;
  base::testing::FakeClock clock;
  std::vector<base::Duration> waits;
  int euid = 0;
  StringWriter out;
  StringWriter err_out;
  i18n::Catalog catalog;
};

}  // namespace quorlet::cmd::testing
