// The files and directories both daemons are started with.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::cmd {

struct DaemonPaths {
  std::string node_key;
  std::string net_state;
  std::string net_trust;
  std::string exec_dir;
  std::string audit_dir;
  std::string metrics_dir;
  // The exec socket and its directory, the exec unit's runtime directory.
  std::string runtime_dir;
  std::string socket;
};

// The exec store's trust copy, a plain name inside exec_dir.
inline constexpr std::string_view kExecTrustName = "trust.jsonl";

// The system's paths: /var/lib/quorlet/... and /run/quorlet/exec.sock.
DaemonPaths DefaultDaemonPaths();

// Test seam: the environment variable that moves every daemon path under a
// directory, so the real executable can run on a test's own tree. Nothing
// in a deployment sets it.
inline constexpr char kTestRootVariable[] = "QUORLET_TEST_ROOT";

// The system's paths, each under `root` when it is not empty.
DaemonPaths DaemonPathsUnder(std::string_view root);

// DaemonPathsUnder the test root when the variable is set, else the
// system's paths.
DaemonPaths DaemonPathsFromEnvironment();

}  // namespace quorlet::cmd
