/*
 * Reads the state file with a size limit and parses it, keeping an absent file apart from one that
 * cannot be read or parsed.
 */
#include "cmd/quorlet/auth/node_state.h"

#include "base/format.h"
#include "base/fs.h"

namespace quorlet::cmd {

base::Result<NodeState> LoadNodeState(std::string_view path) {
  auto content = base::ReadRegularFile(std::string(path), node::net::kMaxStateFileBytes);
  if (!content) {
    // Absence is a normal answer: found stays false and the node ID stays empty.
    if (base::Is(content.error(), base::kErrNotExist)) return NodeState{};
    return base::Fail(base::Errorf("read node state: %w", content.error()));
  }
  auto state = node::net::ParseState(*content);
  if (!state) return base::Fail(base::Errorf("parse node state: %w", state.error()));
  return NodeState{.found = true, .state = std::move(*state)};
}

base::Result<std::string> NodeIDFromState(std::string_view path) {
  // A load error returns from here unchanged, with its prefix.
  Q_ASSIGN_OR_RETURN(NodeState loaded, LoadNodeState(path));
  return std::move(loaded.state.node_id);
}

}  // namespace quorlet::cmd
