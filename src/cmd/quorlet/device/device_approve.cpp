/*
 * Runs the approval as a row of checks in which the first failure ends the command. The node's
 * files are loaded and its trust entries replayed, and the node must be an approver before a
 * console client is made or a code asked for. The request found by that code is checked against
 * the replayed snapshot, shown and confirmed. The signed entry is applied to the local chain and
 * then submitted, so the console gets nothing that this copy refuses. Refusals go to the error
 * output, the prompts and the request to the normal one.
 */
#include "cmd/quorlet/device/device_approve.h"

#include <chrono>
#include <expected>
#include <memory>

#include "base/format.h"
#include "base/time.h"
#include "base/utf8.h"
#include "cmd/quorlet/auth/node_state.h"
#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/device/add_device_entry.h"
#include "cmd/quorlet/device/answer.h"
#include "cmd/quorlet/device/approver.h"
#include "cmd/quorlet/device/client_error.h"
#include "cmd/quorlet/device/fingerprint.h"
#include "cmd/quorlet/device/trust_copy.h"
#include "cmd/quorlet/display_text.h"
#include "sig/sig.h"
#include "trust/chain.h"

namespace quorlet::cmd {
namespace {

// A step either gives its value or ends the procedure with this result.
template <class T>
using Step = std::expected<T, HandlerResult>;

// The printed message is the whole report: the result carries no error beside it.
HandlerResult Refuse(const DeviceDeps& deps, int code, std::string_view key) {
  deps.Say(*deps.err_out, key);
  return {code, std::nullopt};
}

template <class Arg>
HandlerResult Refuse(const DeviceDeps& deps, int code, std::string_view key, const Arg& arg) {
  deps.Say(*deps.err_out, key, arg);
  return {code, std::nullopt};
}

// The node as its own files tell it: registration, key and the replayed
// exec trust copy.
struct LocalNode {
  node::net::State state;
  node::net::NodeKeys keys;
  // Held by pointer so that its address stays the same when a LocalNode is moved, and declared
  // before chain so that it is destroyed after it.
  std::unique_ptr<NodeClock> clock;  // the chain's, which keeps a pointer to it
  std::unique_ptr<trust::Chain> chain;
  // The state before the new entry: applying that one to chain does not change this copy.
  trust::State snapshot;
};

Step<LocalNode> LoadLocalNode(const DeviceDeps& deps) {
  auto loaded = LoadNodeState(deps.paths.state);
  if (!loaded) return std::unexpected(HandlerResult{kExitFailure, loaded.error()});
  // A missing file and one without a node ID or workspace get the same refusal; the chain below
  // needs the workspace.
  if (!loaded->found || loaded->state.node_id.empty() || loaded->state.workspace.empty()) {
    return std::unexpected(Refuse(deps, kExitRefused, "cli.nodeauth.not_registered"));
  }
  LocalNode local{.state = std::move(loaded->state)};

  auto keys = node::net::LoadNodeKeys(deps.paths.key);
  if (!keys) {
    return std::unexpected(
        HandlerResult{kExitFailure, base::Errorf("load node key: %w", keys.error())});
  }
  local.keys = std::move(*keys);
  // The copy is judged by the key's node ID while the workspace comes from the state file, so both
  // must belong to one node.
  if (local.keys.node_id != local.state.node_id) {
    return std::unexpected(Refuse(deps, kExitVerifyFailed, "cli.device.verify_failed",
                                  "node key does not match state"));
  }

  local.clock = std::make_unique<NodeClock>(deps.now);
  auto chain = trust::Chain::New(local.state.workspace, local.clock.get());
  if (!chain) return std::unexpected(HandlerResult{kExitFailure, chain.error()});
  local.chain = std::move(*chain);
  auto lines = ReadTrustLines(deps.paths.exec_trust);
  if (!lines) return std::unexpected(HandlerResult{kExitFailure, lines.error()});
  if (auto applied = ApplyTrustEntries(*local.chain, *lines); !applied) {
    return std::unexpected(
        Refuse(deps, kExitVerifyFailed, "cli.device.verify_failed", applied.error()));
  }
  local.snapshot = local.chain->Snapshot();
  return local;
}

// Brings an argument and a typed code, which ReadAnswer has lowered, to one form: " abcd-efgh "
// becomes "ABCD-EFGH".
std::string NormalizeCode(std::string_view code) {
  std::string out(base::TrimUnicodeSpace(code));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Step<std::string> PairCode(const DeviceDeps& deps, const std::vector<std::string>& args) {
  std::string code;
  if (!args.empty()) {
    code = args.front();
  } else {
    (void)deps.out->Write(deps.Text("cli.device.code_prompt") + " ");
    // Takes one line, so the answer to the later question stays in the input.
    auto answer = ReadAnswer(*deps.in);
    if (!answer) return std::unexpected(Refuse(deps, kExitUsage, "cli.device.usage"));
    code = std::move(*answer);
  }
  code = NormalizeCode(code);
  if (code.empty()) return std::unexpected(Refuse(deps, kExitUsage, "cli.device.usage"));
  return code;
}

// Whether the request may still be approved: pending, not expired, its
// device ID derived from its key and the device not already in the copy.
std::optional<HandlerResult> CheckRequest(const DeviceDeps& deps,
                                          const console::PendingDevice& pending,
                                          const trust::State& snapshot) {
  if (pending.status == "approved" || pending.status == "denied") {
    return Refuse(deps, kExitRefused, "cli.device.decided", pending.status);
  }
  if (pending.status == "expired") return Refuse(deps, kExitFailure, "cli.device.expired");
  // A status this command does not know is returned as an error rather than taken for pending.
  if (pending.status != "pending") {
    return HandlerResult{kExitFailure, base::Errorf("unknown pending status %q", pending.status)};
  }
  // The status can still say pending after the time has passed. The expiry moment itself is
  // already too late.
  if (deps.now() >= pending.expires_at) return Refuse(deps, kExitFailure, "cli.device.expired");
  // Ties the ID the operator sees to the key that the entry will carry. A key from which no ID can
  // be derived is refused the same way.
  auto derived = sig::DeviceID(pending.device.ed25519);
  if (!derived || *derived != pending.device.id) {
    return Refuse(deps, kExitVerifyFailed, "cli.device.verify_failed",
                  "device id does not match its public key");
  }
  // Presence is enough: a device added and later revoked is refused too.
  if (snapshot.devices.contains(pending.device.id)) {
    return Refuse(deps, kExitRefused, "cli.device.decided", "approved");
  }
  return std::nullopt;
}

// What the operator compares with the new device's screen. The device's
// texts come from the console and are escaped for the terminal; the
// signed entry keeps them as they are.
void ShowRequest(const DeviceDeps& deps, const console::PendingDevice& pending,
                 std::string_view fingerprint, const LocalNode& local) {
  Writer& out = *deps.out;
  deps.Say(out, "cli.device.header");
  deps.Say(out, "cli.device.name", DisplayText(pending.device.name));
  deps.Say(out, "cli.device.platform", DisplayText(pending.device.platform));
  deps.Say(out, "cli.device.id", DisplayText(pending.device.id));
  deps.Say(out, "cli.device.fingerprint", fingerprint);
  deps.Say(out, "cli.device.expires_at", base::FormatRFC3339Seconds(pending.expires_at));
  // A clone gives a warning and does not stop the approval.
  for (const std::string& clone :
       SameMachineNodes(local.keys.node_id, deps.now(), local.snapshot)) {
    deps.Say(out, "cli.device.machine_hash_warning", DisplayText(clone));
  }
  deps.Say(out, "cli.device.full_power_warning");
}

bool Confirmed(const DeviceDeps& deps) {
  (void)deps.out->Write(deps.Text("cli.device.confirm") + " [y/N]: ");
  auto answer = ReadAnswer(*deps.in);
  // A failed read, such as the end of input, counts as no.
  return answer && (*answer == "y" || *answer == "yes");
}

}  // namespace

HandlerResult RunDeviceApprove(const base::Context& ctx, const DeviceDeps& deps,
                               const std::vector<std::string>& args) {
  if (deps.euid() != 0) {
    return Refuse(deps, kExitUsage, "cli.nodeauth.root_required",
                  base::Format("sudo %s device approve CODE", "quorlet"));
  }
  auto parsed = cliref::Parse(args, kDeviceApprove);
  if (!parsed) return Refuse(deps, kExitUsage, "cli.device.usage");

  Step<LocalNode> local = LoadLocalNode(deps);
  if (!local) return local.error();
  if (ApproverCheck check = CheckApprover(deps, local->keys.node_id, local->snapshot);
      !check.allowed) {
    return {check.code, std::nullopt};
  }
  const std::unique_ptr<console::DeviceApproveClient> client = deps.new_client(local->keys);

  Step<std::string> code = PairCode(deps, parsed->args);
  if (!code) return code.error();
  auto pending = client->LookupPending(ctx, *code);
  if (!pending) return DeviceClientError(deps, pending.error());
  if (auto refused = CheckRequest(deps, *pending, local->snapshot)) return *refused;
  auto fingerprint = KeyFingerprint(pending->device.ed25519);
  if (!fingerprint) {
    return Refuse(deps, kExitVerifyFailed, "cli.device.verify_failed", fingerprint.error());
  }
  ShowRequest(deps, *pending, *fingerprint, *local);
  if (!Confirmed(deps)) return Refuse(deps, kExitCancelled, "cli.device.cancelled");

  // The time is read again, as the operator may have taken long to answer. Cut to whole seconds,
  // 03:14:04.9 becomes 03:14:04 and is in time for an expiry at 03:14:05; 03:14:05.2 is not.
  const auto approved_at = std::chrono::floor<std::chrono::seconds>(deps.now());
  if (approved_at >= pending->expires_at) return Refuse(deps, kExitFailure, "cli.device.expired");
  auto entry = BuildNodeAddDevice(local->keys, approved_at, local->snapshot, pending->device);
  if (!entry) return {kExitFailure, entry.error()};
  // The entry must hold on this node's own copy before the console sees it.
  if (auto applied = local->chain->Apply(*entry); !applied) {
    return Refuse(deps, kExitVerifyFailed, "cli.device.verify_failed", applied.error());
  }
  // After a failure here the entry is applied in memory alone; a new run replays the file without
  // it.
  if (auto submitted = client->SubmitTrust(ctx, local->state.workspace, *entry); !submitted) {
    return DeviceClientError(deps, submitted.error());
  }
  deps.Say(*deps.out, "cli.device.approved", DisplayText(pending->device.name));
  return {};
}

}  // namespace quorlet::cmd
