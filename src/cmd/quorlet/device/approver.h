// Whether this server may approve devices, judged on its replayed trust
// copy, and the other servers that look like clones of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "cmd/quorlet/device/device_deps.h"
#include "trust/state.h"

namespace quorlet::cmd {

struct ApproverCheck {
  int code = 0;  // the exit code of a refusal
  bool allowed = false;
};

// Allowed when the copy is not forked and holds the node active, approver
// and with a key that has not expired now. A refusal has printed its
// message: "trust_fork" (5) or the not-approver notice with the node's
// console page (3).
ApproverCheck CheckApprover(const DeviceDeps& deps, std::string_view own_node_id,
                            const trust::State& state);

// "<hostname> (<node ID>)" of every other node active at t whose machine
// hash is this node's; none when this node is unknown or has no hash.
std::vector<std::string> SameMachineNodes(std::string_view own_node_id, base::WallTime t,
                                          const trust::State& state);

}  // namespace quorlet::cmd
