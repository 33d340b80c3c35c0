// The `device` command group; its one subcommand is `approve`.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// Runs `device approve` with the rest of the arguments; no subcommand or
// another word prints "cli.device.usage" and gives 2.
HandlerResult RunDevice(const base::Context& ctx, const std::vector<std::string>& args,
                        CliEnv& env);

}  // namespace quorlet::cmd
