// The dispatcher of every command outside the account commands.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd {

using CliHandler = HandlerResult (*)(const base::Context& ctx,
                                     const std::vector<std::string>& args, CliEnv& env);

// Fills env's unset members, loads the catalogue of the chosen language and
// runs the handler of the first argument ("version" when there is none)
// with the words after it. A handler's error comes back localized and never
// with code 0; a word outside the table gives code 2.
HandlerResult Execute(const base::Context& ctx, std::vector<std::string> args, CliEnv* env);

}  // namespace quorlet::cmd
