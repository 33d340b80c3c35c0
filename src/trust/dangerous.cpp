/*
 * Decides by name whether an operation is dangerous. DangerousEntry parses the body and passes it
 * to DangerousBody, which derives the name from the kind, the body and the state to be extended,
 * then looks it up in the fixed table that DangerousOps exposes.
 */
#include "trust/dangerous.h"

#include <algorithm>
#include <array>

#include "trust/strict_time.h"

namespace quorlet::trust {
namespace {

constexpr std::array<std::string_view, 9> kDangerousOps = {
    "add_device",          "revoke_device",       "rotate_recovery", "remove_node",  "replace_node",
    "disable_node_expiry", "shorten_node_expiry", "set_approver",    "root_terminal"};

// The operation an entry performs: its kind, refined for "add_node" and
// "set_node" by what the body does.
std::string_view OperationOf(const State& state, std::string_view kind, const Body& body) {
  if (kind == "add_node") return body.replaces ? "replace_node" : "add_node";
  if (kind != "set_node") return kind;
  if (!body.sets_key_expires_at) return "set_node";
  if (!body.key_expires_at) return "disable_node_expiry";
  auto node = state.nodes.find(body.node_id);
  auto expiry = ParseTime(*body.key_expires_at);
  // An unknown node or unreadable date is named as a plain change; refusing it is left to
  // validation.
  if (node == state.nodes.end() || !expiry) return "set_node";
  const auto& current = node->second.key_expires_at;
  // No current expiry means the key never runs out, so any date shortens it. An equal date does
  // not.
  return !current || *expiry < *current ? "shorten_node_expiry" : "set_node";
}

}  // namespace

std::span<const std::string_view> DangerousOps() { return kDangerousOps; }

bool DangerousBody(const State& state, std::string_view kind, const Body& body) {
  std::string_view op = OperationOf(state, kind, body);
  return std::find(kDangerousOps.begin(), kDangerousOps.end(), op) != kDangerousOps.end();
}

bool DangerousEntry(const State& state, const Entry& entry) {
  auto body = ParseBody(entry);
  return body && DangerousBody(state, entry.kind, *body);
}

}  // namespace quorlet::trust
