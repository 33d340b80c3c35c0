#include "cmd/quorlet/daemon_paths.h"

#include "node/ipc/runtime_dir.h"

namespace quorlet::cmd {

DaemonPaths DefaultDaemonPaths() {
  return {
      .node_key = "/var/lib/quorlet/node.key",
      .net_state = "/var/lib/quorlet/net/state.json",
      .net_trust = "/var/lib/quorlet/net/trust.jsonl",
      .exec_dir = "/var/lib/quorlet/exec",
      .audit_dir = "/var/lib/quorlet/exec/audit",
      .metrics_dir = "/var/lib/quorlet/exec/metrics",
      .runtime_dir = std::string(node::ipc::kRuntimeDirectory),
      .socket = std::string(node::ipc::kSocketPath),
  };
}

DaemonPaths DaemonPathsUnder(std::string_view root) {
  DaemonPaths paths = DefaultDaemonPaths();
  for (std::string* path : {&paths.node_key, &paths.net_state, &paths.net_trust, &paths.exec_dir,
                            &paths.audit_dir, &paths.metrics_dir, &paths.runtime_dir,
                            &paths.socket}) {
    path->insert(0, root);
  }
  return paths;
}

}  // namespace quorlet::cmd
