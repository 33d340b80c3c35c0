// The updater `update` runs with: the build's version, release endpoint
// and key, downloads over HTTPS, the running executable replaced in place
// and kept at /usr/local/lib/quorlet/quorlet.prev, both units restarted
// through systemctl, and the network daemon's state file as health probe.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "cmd/quorlet/cli_env.h"
#include "node/update/updater.h"

namespace quorlet::cmd {

// Over env's endpoints, its root (a test host's tree, else "/") and its
// runner; fails when the running executable's path cannot be told or is
// refused by ValidateExecPath.
base::Result<std::unique_ptr<node::update::Updater>> NewProductionUpdater(CliEnv& env);

// The path of the running executable as the system reports it, its
// symbolic links resolved. "resolve executable path: %w"
base::Result<std::string> CurrentExecPath();

// `path` with every symbolic link resolved; unchanged when that fails.
std::string ResolveLinks(const std::string& path);

}  // namespace quorlet::cmd
