// `quorlet daemon exec|net`: runs one of the two daemons until SIGINT or
// SIGTERM.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd {

HandlerResult RunDaemon(const base::Context& ctx, const std::vector<std::string>& args,
                        CliEnv& env);

}  // namespace quorlet::cmd
