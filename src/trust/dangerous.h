// Which operations are dangerous: trust entries a device may sign only
// once its cooldown is over and that a forked chain refuses, and the root
// terminal.
#pragma once

#include <span>
#include <string_view>

#include "trust/body.h"
#include "trust/entry.h"
#include "trust/state.h"

namespace quorlet::trust {

// "add_device", "revoke_device", "rotate_recovery", "remove_node",
// "replace_node", "disable_node_expiry", "shorten_node_expiry",
// "set_approver", "root_terminal", in this order.
std::span<const std::string_view> DangerousOps();

// Whether the entry is dangerous against the state it would extend. A body
// that does not parse makes it not dangerous (validation refuses it).
bool DangerousEntry(const State& state, const Entry& entry);
// The same for an entry whose body is already parsed.
bool DangerousBody(const State& state, std::string_view kind, const Body& body);

}  // namespace quorlet::trust
