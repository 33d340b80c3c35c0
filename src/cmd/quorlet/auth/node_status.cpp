/*
 * Loads the node state from the path in the deps and prints it line by line through the message
 * catalogue. A failed load ends with its error, and a state without a node ID ends before any
 * registration line is printed. Each line is wrapped so that the first failed write stops the rest
 * and decides the exit code.
 */
#include "cmd/quorlet/auth/node_status.h"

#include <string>

#include "cmd/quorlet/auth/node_state.h"
#include "cmd/quorlet/display_text.h"

namespace quorlet::cmd {

namespace {

std::string OrDash(const std::string& text) { return text.empty() ? "-" : DisplayText(text); }

std::string JoinAddrs(const std::vector<std::string>& addrs) {
  if (addrs.empty()) return "-";
  std::string joined;
  for (const std::string& addr : addrs) {
    // Two addresses a and b give "a, b"; nothing goes before the first.
    if (!joined.empty()) joined += ", ";
    joined += DisplayText(addr);
  }
  return joined;
}

// The service account writes the state file: its texts are shown escaped.
base::Status PrintRegistration(const NodeDeps& deps, const node::net::State& state) {
  Writer& out = *deps.out;
  Q_TRY(deps.Say(out, "cli.nodeauth.status_header"));
  Q_TRY(deps.Say(out, "cli.nodeauth.status_node", DisplayText(state.node_id)));
  // An empty name drops its whole line, while the other optional fields keep theirs with a
  // placeholder.
  if (!state.node_name.empty()) {
    Q_TRY(deps.Say(out, "cli.nodeauth.status_name", DisplayText(state.node_name)));
  }
  Q_TRY(deps.Say(
      out, "cli.nodeauth.status_workspace",
      state.workspace.empty() ? deps.Text("cli.status.unknown") : DisplayText(state.workspace)));
  Q_TRY(deps.Say(out, "cli.nodeauth.status_central", JoinAddrs(state.central_addrs)));
  Q_TRY(deps.Say(out, "cli.nodeauth.status_last_sync", OrDash(state.last_sync)));
  return deps.Say(out, "cli.nodeauth.status_key_expiry", OrDash(state.key_expires_at));
}

}  // namespace

HandlerResult RunNodeStatus(const base::Context&, const NodeDeps& deps) {
  auto loaded = LoadNodeState(deps.paths.state);
  if (!loaded) return {kExitFailure, loaded.error()};
  const node::net::State& state = loaded->state;
  // A file that was found but holds no node ID, for example only a workspace, counts as not
  // registered.
  if (!loaded->found || state.node_id.empty()) {
    if (auto said = deps.Say(*deps.out, "cli.nodeauth.not_registered"); !said) {
      return ExitCodeOf(said);
    }
    return {kExitFailure, std::nullopt};
  }
  return ExitCodeOf(PrintRegistration(deps, state));
}

}  // namespace quorlet::cmd
