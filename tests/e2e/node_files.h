// What the daemons leave in their files, read back by the scenarios.
#pragma once

#include <optional>
#include <string>

#include "cmd/quorlet/daemon_paths.h"
#include "node/net/state.h"

namespace quorlet::e2e {

std::string ReadFile(const std::string& path);
// The execution daemon's stored trust copy.
std::string ExecTrustPath(const cmd::DaemonPaths& paths);
// The network daemon's state file; nothing while it cannot be read.
std::optional<node::net::State> ReadNetState(const std::string& path);

}  // namespace quorlet::e2e
