/*
 * Fills a DaemonPaths from the platform's constants and, for a given root, moves each of its paths
 * beneath that root.
 */
#include "cmd/quorlet/daemon_paths.h"

#include "node/platform/paths/host_paths.h"
#include "node/platform/paths/resolve_under.h"

namespace quorlet::cmd {

namespace platform = node::platform;

DaemonPaths DefaultDaemonPaths() {
  return {
      .node_key = std::string(platform::kNodeKeyPath),
      .net_state = std::string(platform::kNetStatePath),
      .net_trust = std::string(platform::kNetTrustPath),
      .exec_dir = std::string(platform::kExecDir),
      .audit_dir = std::string(platform::kAuditDir),
      .metrics_dir = std::string(platform::kMetricsDir),
      .runtime_dir = std::string(platform::kRuntimeDir),
      .socket = std::string(platform::kSocketPath),
  };
}

DaemonPaths DaemonPathsUnder(std::string_view root) {
  DaemonPaths paths = DefaultDaemonPaths();
  // The list holds pointers so that the assignment changes the fields themselves. A path added to
  // DaemonPaths must be added here too, or it would keep naming the real host's location.
  for (std::string* path : {&paths.node_key, &paths.net_state, &paths.net_trust, &paths.exec_dir,
                            &paths.audit_dir, &paths.metrics_dir, &paths.runtime_dir,
                            &paths.socket}) {
    *path = platform::ResolveUnder(root, *path);
  }
  return paths;
}

}  // namespace quorlet::cmd
