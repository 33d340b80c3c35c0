// The commands that administer the node on the server itself.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd {

// Prints the release version, the commit and the protocol number.
HandlerResult RunVersion(const base::Context& ctx, const std::vector<std::string>& args,
                         CliEnv& env);

// Stores "ko" or "en" in the configuration file and confirms in it.
HandlerResult RunLang(const base::Context& ctx, const std::vector<std::string>& args,
                      CliEnv& env);

}  // namespace quorlet::cmd
