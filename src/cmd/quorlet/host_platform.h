// The host platform of a command: the platform over the environment's
// runner and its file system under the environment's root, with the
// service account's IDs when the host fixes them. On the system's own host
// that is the platform of real commands and files.
#pragma once

#include <memory>

#include "cmd/quorlet/cli_env.h"
#include "node/platform/platform.h"

namespace quorlet::cmd {

// env's runner must outlive the platform.
std::unique_ptr<node::platform::Platform> NewHostPlatform(const CliEnv& env);

}  // namespace quorlet::cmd
