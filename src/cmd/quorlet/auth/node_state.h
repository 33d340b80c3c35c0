// The registration the network daemon's state file records. A server is
// registered exactly when the file names a node.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "node/net/state.h"

namespace quorlet::cmd {

struct NodeState {
  bool found = false;  // false: there is no state file
  node::net::State state;
};

// Fails with "read node state: %w" or "parse node state: %w".
base::Result<NodeState> LoadNodeState(std::string_view path);

// The file's node ID, empty when there is none or no file.
base::Result<std::string> NodeIDFromState(std::string_view path);

}  // namespace quorlet::cmd
