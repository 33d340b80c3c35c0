/*
 * Decides whether one parsed entry may follow the given state, and applies it if so.
 * ValidateInPlace checks in a fixed order: envelope and link, time, signer, permission, incoming
 * keys, signature, and at last the transition's own rules. The first failing check sets the code,
 * so moving a step changes which code a caller sees. Validate runs the same path on a copy of the
 * state.
 */
#include "trust/validate.h"

#include <array>
#include <chrono>

#include "sig/sig.h"
#include "trust/body.h"
#include "trust/code.h"
#include "trust/dangerous.h"
#include "trust/key_check.h"
#include "trust/strict_time.h"
#include "trust/transition.h"

namespace quorlet::trust {
namespace {

// The limit itself still passes: 120 seconds ahead is accepted, 121 is refused.
constexpr auto kMaxAhead = std::chrono::seconds(120);

bool OneOf(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (std::string_view k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

// The kinds that a node may sign, provided it is an approver.
bool ApproverKind(std::string_view kind) { return OneOf(kind, {"add_device", "revoke_device"}); }

// The public key that must have signed the entry.
base::Result<std::string> ResolveSigner(const State& state, const Entry& entry, const Body& body,
                                        Time t) {
  // A signer that matches no branch, or fails a condition inside one, falls through to
  // kTrustSigner at the end.
  const Signer& signer = entry.signer;
  if (signer.type == "recovery") {
    if (signer.id == "recovery" && !state.recovery_pub.empty()) return state.recovery_pub;
  } else if (signer.type == "device") {
    // A genesis entry is signed by its own root device.
    if (entry.kind == "genesis" && state.seq < 0) {
      // No device is known yet, so the key comes from the entry itself; the signature check then
      // shows that the holder of the root key made it.
      if (signer.id == body.root.id) return body.root.ed25519;
    } else if (auto it = state.devices.find(signer.id);
               it != state.devices.end() && it->second.active) {
      return it->second.record.ed25519;
    }
  } else if (signer.type == "node") {
    auto it = state.nodes.find(signer.id);
    if (it != state.nodes.end() && it->second.ActiveAt(t)) {
      // Asked only of a node that is known and active, so an unknown node gets kTrustSigner
      // instead.
      if (ApproverKind(entry.kind) && !it->second.approver) return base::Fail(kTrustApprover);
      return it->second.record.ed25519;
    }
  }
  return base::Fail(kTrustSigner);
}

base::Status CheckPermission(const State& state, const Entry& entry, const Body& body, Time t) {
  const std::string& kind = entry.kind;
  const std::string& type = entry.signer.type;
  if (kind == "genesis") {
    if (type != "device" || entry.seq != 0) return base::Fail(kTrustPermission);
  } else if (ApproverKind(kind)) {
    // Devices, approver nodes and the recovery key alike.
  } else if (OneOf(kind,
                   {"add_node", "set_node", "remove_node", "set_approver", "rotate_recovery"})) {
    if (type != "device") return base::Fail(kTrustPermission);
  } else {
    return base::Fail(kTrustKind);
  }
  if (kind == "add_device" && body.via != type) return base::Fail(kTrustVia);
  if (type == "device" && kind != "genesis" && DangerousBody(state, kind, body)) {
    // ResolveSigner has already found this device active. One still cooling down may sign whatever
    // DangerousBody does not flag.
    auto it = state.devices.find(entry.signer.id);
    if (it == state.devices.end() || !it->second.CooledAt(t)) return base::Fail(kTrustCooldown);
  }
  return base::Ok();
}

// Every key that the entry brings into the chain, in the order checked.
base::Status CheckIncomingKeys(std::string_view kind, const Body& body) {
  if (kind == "genesis") {
    Q_TRY(ChainPublicKey(body.root.ed25519));
    return ChainPublicKey(body.recovery_pub);
  }
  if (kind == "add_node") return ChainPublicKey(body.node.ed25519);
  if (kind == "add_device") return ChainPublicKey(body.device.ed25519);
  if (kind == "rotate_recovery") return ChainPublicKey(body.recovery_pub);
  return base::Ok();
}

}  // namespace

base::Result<StateUndo> ValidateInPlace(const ParsedLine& parsed, std::optional<Time> now,
                                        State& state) {
  const Entry& entry = parsed.entry;
  if (entry.v != 1) return base::Fail(kTrustVersion);
  if (entry.ws != state.ws) return base::Fail(kTrustWorkspace);
  if (entry.seq != state.seq + 1) return base::Fail(kTrustSequence);
  // Before the genesis state.seq is -1: the first entry must have seq 0 and no prev. Later a
  // missing prev never equals the head.
  bool linked = state.seq < 0 ? !entry.prev.has_value() : entry.prev == state.head;
  if (!linked) return base::Fail(kTrustPrevious);
  auto t = ParseTime(entry.ts);
  // An entry may share the second of the one before it but not precede it. Without `now` just this
  // lower bound holds.
  if (!t || (state.seq >= 0 && *t < state.ts) || (now && *t > *now + kMaxAhead)) {
    return base::Fail(kTrustTime);
  }
  const Body& body = parsed.body;
  Q_ASSIGN_OR_RETURN(std::string key, ResolveSigner(state, entry, body, *t));
  Q_TRY(CheckPermission(state, entry, body, *t));
  Q_TRY(CheckIncomingKeys(entry.kind, body));
  if (!sig::VerifySigned(parsed.signed_bytes, key, entry.sig)) {
    return base::Fail(kTrustSignature);
  }
  StateEdit edit(state);
  Q_TRY(ApplyTransition(edit, entry.kind, body, *t));
  // Moves seq and time forward together, ready for the checks on the next entry; the head is not
  // set here.
  edit.SetPosition(entry.seq, *t);
  return std::move(edit).Finish();
}

base::Result<State> Validate(std::string_view line, base::WallTime now, const State& state) {
  Q_ASSIGN_OR_RETURN(ParsedLine parsed, ParseLine(line));
  // The edit works on the copy, so the undo it returns can be dropped.
  State next = state;
  Q_TRY(ValidateInPlace(parsed, AtSecond(now), next));
  return next;
}

}  // namespace quorlet::trust
