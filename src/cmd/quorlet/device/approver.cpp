/*
 * Judges a replayed trust state without changing it: whether this node may approve devices, and
 * which active nodes share its machine hash. Both look the node up by its ID and test activity at
 * a time passed through trust::AtSecond.
 */
#include "cmd/quorlet/device/approver.h"

#include "base/format.h"
#include "cmd/quorlet/exit_codes.h"
#include "trust/code.h"
#include "trust/strict_time.h"

namespace quorlet::cmd {

ApproverCheck CheckApprover(const DeviceDeps& deps, std::string_view own_node_id,
                            const trust::State& state) {
  // Tested first, so a forked copy is a verification failure even when it holds this node as an
  // active approver.
  if (state.forked) {
    deps.Say(*deps.err_out, "cli.device.verify_failed", trust::kTrustFork.Err());
    return {kExitVerifyFailed, false};
  }
  const auto own = state.nodes.find(own_node_id);
  if (own != state.nodes.end() && own->second.ActiveAt(trust::AtSecond(deps.now())) &&
      own->second.approver) {
    return {kExitOK, true};
  }
  deps.Say(*deps.err_out, "cli.device.not_approver",
           base::Format("%s/servers/%s", deps.console_url, own_node_id));
  return {kExitRefused, false};
}

std::vector<std::string> SameMachineNodes(std::string_view own_node_id, base::WallTime t,
                                          const trust::State& state) {
  std::vector<std::string> clones;
  const auto own = state.nodes.find(own_node_id);
  // Two empty hashes are equal, so without this return nodes that have none would be listed as
  // clones of each other.
  if (own == state.nodes.end() || own->second.record.machine_hash.empty()) return clones;
  for (const auto& [id, node] : state.nodes) {
    if (id == own_node_id || !node.ActiveAt(trust::AtSecond(t))) continue;
    if (node.record.machine_hash != own->second.record.machine_hash) continue;
    clones.push_back(base::Format("%s (%s)", node.record.hostname, id));
  }
  return clones;
}

}  // namespace quorlet::cmd
