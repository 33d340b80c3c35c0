// What the daemons leave in their files, read back by the scenarios.
#pragma once

#include <optional>
#include <string>

#include "node/net/state.h"

namespace quorlet::e2e {

std::string ReadFile(const std::string& path);
// The network daemon's state file; nothing while it cannot be read.
std::optional<node::net::State> ReadNetState(const std::string& path);

}  // namespace quorlet::e2e
