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
    if (!joined.empty()) joined += ", ";
    joined += DisplayText(addr);
  }
  return joined;
}

}  // namespace

HandlerResult RunNodeStatus(const base::Context&, const NodeDeps& deps) {
  auto loaded = LoadNodeState(deps.paths.state);
  if (!loaded) return {kExitFailure, loaded.error()};
  const node::net::State& state = loaded->state;
  if (!loaded->found || state.node_id.empty()) {
    deps.Say(*deps.out, "cli.nodeauth.not_registered");
    return {kExitFailure, std::nullopt};
  }
  // The service account writes this file: its texts are shown escaped.
  Writer& out = *deps.out;
  deps.Say(out, "cli.nodeauth.status_header");
  deps.Say(out, "cli.nodeauth.status_node", DisplayText(state.node_id));
  if (!state.node_name.empty()) {
    deps.Say(out, "cli.nodeauth.status_name", DisplayText(state.node_name));
  }
  deps.Say(
      out, "cli.nodeauth.status_workspace",
      state.workspace.empty() ? deps.Text("cli.status.unknown") : DisplayText(state.workspace));
  deps.Say(out, "cli.nodeauth.status_central", JoinAddrs(state.central_addrs));
  deps.Say(out, "cli.nodeauth.status_last_sync", OrDash(state.last_sync));
  deps.Say(out, "cli.nodeauth.status_key_expiry", OrDash(state.key_expires_at));
  return {};
}

}  // namespace quorlet::cmd
