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

// The host's paths of both daemons.
DaemonPaths DefaultDaemonPaths();

// The host's paths, each placed under `root` (a test host's tree).
DaemonPaths DaemonPathsUnder(std::string_view root);

}  // namespace quorlet::cmd
