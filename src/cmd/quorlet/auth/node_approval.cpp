// The steps of enrolment after the console approved: the trust log is
// verified before anything is written, then the two trust copies, the
// state file and the services.
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/fs.h"
#include "base/time.h"
#include "cmd/quorlet/auth/node_login.h"
#include "cmd/quorlet/clocks.h"
#include "node/exec/compact_json.h"
#include "node/net/state.h"
#include "node/net/write_atomic.h"
#include "trust/chain.h"
#include "trust/code.h"

namespace quorlet::cmd {

// Each step returns on its first failure and nothing already written is undone, so the order
// decides what a failed enrolment leaves behind. The services come last because they are to start
// with the trust copies and the state in place.
HandlerResult FinishNodeLogin(const base::Context& ctx, const NodeDeps& deps, PreparedNode& node,
                              const console::EnrollPollResponse& approval,
                              const NodeLoginArgs& args) {
  // The log is checked against the node ID and public key held locally in node.keys, not against
  // values from the approval.
  auto verified = VerifyNodeEnrollment(approval.trust, approval.ws, node.keys.node_id,
                                       node.keys.public_ed25519, deps.now());
  if (!verified) {
    deps.Say(*deps.err_out, "cli.nodeauth.verify_failed", verified.error());
    // The reason has already been printed, so the result carries only the exit code and no error.
    return {kExitVerifyFailed, std::nullopt};
  }
  if (auto stored =
          PersistApprovedTrust(ctx, deps, *node.exec_store, node.service_owner, approval.trust);
      !stored) {
    return {kExitFailure, stored.error()};
  }

  node::net::State state;
  state.node_id = node.keys.node_id;
  state.workspace = approval.ws;
  state.central_addrs = approval.central_addrs;
  state.last_sync = base::FormatRFC3339Seconds(deps.now());
  // A name given on the command line wins; otherwise the host name is stored, and the closing
  // message shows the same choice.
  state.node_name = args.name.empty() ? node.hostname : args.name;
  // The expiry is optional in the record; without one the state field keeps its default.
  if (verified->own.key_expires_at) {
    state.key_expires_at = base::FormatRFC3339Seconds(*verified->own.key_expires_at);
  }
  // The sequence number is signed here and unsigned in the state. Without this check a -1 would be
  // stored as 18446744073709551615.
  if (verified->chain.seq >= 0) {
    state.trust_seq = static_cast<uint64_t>(verified->chain.seq);
    state.trust_head = verified->chain.head;
  }
  // Owned before the rename: root never changes an owner by path in the
  // net directory, which the service account controls.
  if (auto saved = node::net::SaveState(deps.paths.state, state, node.service_owner); !saved) {
    return {kExitFailure, base::Errorf("save node state: %w", saved.error())};
  }

  // Enabling comes before starting, so if enabling fails no service is started by this run.
  if (auto enabled = node.platform->EnableUnits(ctx); !enabled) {
    return {kExitFailure, base::Errorf("enable node services: %w", enabled.error())};
  }
  if (auto started = node.platform->StartUnits(ctx); !started) {
    return {kExitFailure, base::Errorf("start node services: %w", started.error())};
  }
  deps.Say(*deps.out, "cli.nodeauth.done", state.node_name);
  deps.Say(*deps.out, "cli.nodeauth.console_link", deps.console_url + "/servers");
  return {};
}

// Replays the log into a fresh chain for the workspace, then requires that this node is active in
// it under the expected key. It writes nothing and takes the time as a parameter, so the outcome
// rests on its arguments.
base::Result<VerifiedEnrollment> VerifyNodeEnrollment(const std::vector<std::string>& trust,
                                                      std::string_view workspace,
                                                      std::string_view node_id,
                                                      std::string_view ed25519,
                                                      base::WallTime now) {
  // The clock is frozen at now, so every entry is judged at the same instant however long the
  // replay takes.
  NodeClock clock([now] { return now; });
  auto chain = trust::Chain::New(std::string(workspace), &clock);
  if (!chain) return base::Fail(base::Errorf("init trust chain: %w", chain.error()));
  for (const std::string& entry : trust) {
    auto applied = (*chain)->Apply(entry);
    // A fork error does not end the loop: the remaining entries are still applied, and the
    // snapshot's forked mark below turns it into a failure. Any other error fails at once.
    if (!applied && !trust::kTrustFork.Matches(applied.error())) {
      return base::Fail(base::Errorf("verify trust entry: %w", applied.error()));
    }
  }
  trust::State state = (*chain)->Snapshot();
  if (state.forked) {
    return base::Fail(base::Errorf("forked trust log: %w", trust::kTrustFork.Err()));
  }
  const auto own = state.nodes.find(node_id);
  // The end check has to come first, since the iterator may be read only when the node was found.
  if (own == state.nodes.end() || !own->second.active) {
    return base::Fail(base::Error("own node is not an active add_node entry"));
  }
  // An active entry under the right ID is not enough: with another key in the record, this machine
  // could not act as that node.
  if (own->second.record.ed25519 != ed25519) {
    return base::Fail(base::Error("node record public key mismatch"));
  }
  // Copied out before state is moved below, because own points into state.nodes.
  trust::Node node = own->second;
  return VerifiedEnrollment{.own = std::move(node), .chain = std::move(state)};
}

base::Status PersistApprovedTrust(const base::Context& ctx, const NodeDeps& deps,
                                  node::audit::Files& exec_store, base::FileOwner service_owner,
                                  const std::vector<std::string>& trust) {
  // Encoding happens before either write, so one malformed entry leaves both copies as they were.
  Q_ASSIGN_OR_RETURN(std::string lines, EncodeTrustLines(trust));
  if (auto saved = exec_store.WriteAtomic(ctx, base::BaseName(deps.paths.exec_trust), lines);
      !saved) {
    return base::Fail(base::Errorf("save exec trust copy: %w", saved.error()));
  }
  // Both copies get the same bytes. This one is saved with the service account as owner, while the
  // first goes through the exec store.
  if (auto saved = node::net::SaveTrust(deps.paths.net_trust, lines, service_owner); !saved) {
    return base::Fail(base::Errorf("save net trust copy: %w", saved.error()));
  }
  return base::Ok();
}

// Gives one line per entry, each ended by "\n", in the order received: two entries make two lines,
// and an empty list makes an empty string.
base::Result<std::string> EncodeTrustLines(const std::vector<std::string>& trust) {
  std::string lines;
  for (const std::string& entry : trust) {
    // accept takes exactly one JSON value, so an empty entry or "{} {}" is refused before it could
    // upset the one-entry-per-line form.
    if (!nlohmann::json::accept(entry)) {
      return base::Fail(base::Errorf("compact trust entry: %w", base::Error("not one JSON value")));
    }
    lines += node::exec::CompactJSON(entry);
    lines += '\n';
  }
  return lines;
}

}  // namespace quorlet::cmd
