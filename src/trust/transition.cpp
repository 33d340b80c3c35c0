/*
 * Applies one entry to the state through a StateEdit, after the signer, permission and signature
 * have been checked. ApplyTransition picks the function for the kind; each looks at the current
 * state and the body first and asks for a mutable record last. Devices and nodes are switched off,
 * not erased, so their ids stay taken. Time rules are measured against the entry's own time and
 * not against a clock, so a replay gives the same result at any later moment.
 */
#include "trust/transition.h"

#include <chrono>

#include "sig/sig.h"
#include "trust/code.h"
#include "trust/strict_time.h"

namespace quorlet::trust {
namespace {

constexpr auto kDeviceCooldown = std::chrono::seconds(86400);
constexpr auto kNodeKeyLifetime = std::chrono::seconds(15552000);  // 180 days
constexpr int kMaxApprovers = 2;

base::Status CheckDeviceRecord(const DeviceRec& rec) {
  // The id is worked out again from the key, so a record cannot claim the id of another key.
  auto id = sig::DeviceID(rec.ed25519);
  if (!id || *id != rec.id) return base::Fail(kTrustID);
  if (!ParseTime(rec.added_at)) return base::Fail(kTrustAddedAt);
  return base::Ok();
}

base::Status Genesis(StateEdit& edit, const Body& body) {
  Q_TRY(CheckDeviceRecord(body.root));
  // The root device starts without a cooldown, so it can sign dangerous entries at once.
  edit.MutableDevice(body.root.id) = Device{body.root, true, std::nullopt};
  edit.SetRecoveryPub(body.recovery_pub);
  return base::Ok();
}

base::Status AddDevice(StateEdit& edit, const Body& body, Time t) {
  // Revoked devices are still in the map, so this also keeps a revoked one from coming back.
  if (edit.state().devices.contains(body.device.id)) return base::Fail(kTrustDuplicate);
  Q_TRY(CheckDeviceRecord(body.device));
  std::optional<Time> cooldown;
  if (body.via == "node") {
    // A device approved by a node is trusted at once.
    if (body.cooldown_until) return base::Fail(kTrustCooldownUntil);
  } else {
    if (!body.cooldown_until) return base::Fail(kTrustCooldownUntil);
    auto until = ParseTime(*body.cooldown_until);
    // Equality, not a minimum: one second more or less than 86400 after `t` is refused.
    if (!until || *until != t + kDeviceCooldown) return base::Fail(kTrustCooldownUntil);
    cooldown = *until;
  }
  edit.MutableDevice(body.device.id) = Device{body.device, true, cooldown};
  return base::Ok();
}

base::Status RevokeDevice(StateEdit& edit, const Body& body) {
  auto it = edit.state().devices.find(body.device_id);
  if (it == edit.state().devices.end() || !it->second.active) return base::Fail(kTrustTarget);
  edit.MutableDevice(body.device_id).active = false;
  return base::Ok();
}

base::Status AddNode(StateEdit& edit, const Body& body, Time t) {
  const auto& nodes = edit.state().nodes;
  if (nodes.contains(body.node.id)) return base::Fail(kTrustDuplicate);
  auto id = sig::NodeID(body.node.ed25519);
  auto x25519 = sig::Decode(body.node.x25519);
  // The X25519 key has no id of its own, so its encoding and its length of 32 bytes are checked
  // directly.
  if (!id || *id != body.node.id || !x25519 || x25519->size() != 32) return base::Fail(kTrustID);
  if (body.replaces) {
    auto it = nodes.find(*body.replaces);
    // The replaced node's key may have expired.
    if (it == nodes.end() || !it->second.active) return base::Fail(kTrustTarget);
  }
  // Null is refused here: a new node's key always expires.
  if (!body.key_expires_at) return base::Fail(kTrustExpiry);
  auto expiry = ParseTime(*body.key_expires_at);
  if (!expiry || *expiry != t + kNodeKeyLifetime) return base::Fail(kTrustExpiry);
  // The old node is switched off only now, when nothing can fail any more.
  if (body.replaces) {
    Node& replaced = edit.MutableNode(*body.replaces);
    replaced.active = false;
    replaced.approver = false;
  }
  // The new node is no approver, even when the one it replaces was; a set_approver entry must
  // follow.
  edit.MutableNode(body.node.id) = Node{body.node, true, false, body.default_user, *expiry};
  return base::Ok();
}

// A node that set_node and set_approver may act on: active, key not expired.
bool UsableNode(const StateEdit& edit, const std::string& id, Time t) {
  auto it = edit.state().nodes.find(id);
  return it != edit.state().nodes.end() && it->second.ActiveAt(t);
}

base::Status SetNode(StateEdit& edit, const Body& body, Time t) {
  if (!UsableNode(edit, body.node_id, t)) return base::Fail(kTrustTarget);
  std::optional<Time> expiry;  // empty: the expiry is removed
  if (body.key_expires_at) {
    auto parsed = ParseTime(*body.key_expires_at);
    if (!parsed) return base::Fail(kTrustExpiry);
    expiry = *parsed;
  }
  // An empty key_expires_at can mean null or not named, and the sets_ flags tell the two apart.
  // With neither member named the node is not touched.
  if (!body.sets_default_user && !body.sets_key_expires_at) return base::Ok();
  Node& node = edit.MutableNode(body.node_id);
  if (body.sets_default_user) node.default_user = body.default_user;
  if (body.sets_key_expires_at) node.key_expires_at = expiry;
  return base::Ok();
}

base::Status RemoveNode(StateEdit& edit, const Body& body) {
  auto it = edit.state().nodes.find(body.node_id);
  // An expired key does not matter here.
  if (it == edit.state().nodes.end() || !it->second.active) return base::Fail(kTrustTarget);
  Node& node = edit.MutableNode(body.node_id);
  node.active = false;
  node.approver = false;
  return base::Ok();
}

base::Status SetApprover(StateEdit& edit, const Body& body, Time t) {
  if (!UsableNode(edit, body.node_id, t)) return base::Fail(kTrustTarget);
  const auto& nodes = edit.state().nodes;
  // Counting is needed only when the right is new. With two approvers, naming one of them again
  // passes and naming a third node is refused.
  if (body.approver && !nodes.find(body.node_id)->second.approver) {
    int approvers = 0;
    for (const auto& [id, node] : nodes) {
      // An expired approver keeps its flag but frees its place. It cannot return to the count,
      // since set_node refuses expired nodes and entry times never go back.
      if (node.approver && node.ActiveAt(t)) ++approvers;
    }
    if (approvers >= kMaxApprovers) return base::Fail(kTrustApproverLimit);
  }
  edit.MutableNode(body.node_id).approver = body.approver;
  return base::Ok();
}

}  // namespace

base::Status ApplyTransition(StateEdit& edit, std::string_view kind, const Body& body, Time t) {
  if (kind == "genesis") return Genesis(edit, body);
  if (kind == "add_device") return AddDevice(edit, body, t);
  if (kind == "revoke_device") return RevokeDevice(edit, body);
  if (kind == "add_node") return AddNode(edit, body, t);
  if (kind == "set_node") return SetNode(edit, body, t);
  if (kind == "remove_node") return RemoveNode(edit, body);
  if (kind == "set_approver") return SetApprover(edit, body, t);
  if (kind == "rotate_recovery") {
    // The old key is overwritten, so it stops signing with the very next entry.
    edit.SetRecoveryPub(body.recovery_pub);
    return base::Ok();
  }
  // Permission already refused every other kind.
  return base::Fail(kTrustKind);
}

}  // namespace quorlet::trust
