/*
 * Handles the version command by checking the arguments first, so a usage error prints no version,
 * and then printing through the environment.
 */
#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/local/local_commands.h"
#include "version/version.h"

namespace quorlet::cmd {

namespace {

constexpr int kProtocol = 1;

}  // namespace

HandlerResult RunVersion(const base::Context&, const std::vector<std::string>& args,
                         CliEnv& env) {
  if (!cliref::Parse(args, kVersion)) {
    return {kExitUsage, env.Errorf("cli.error.usage_version", "quorlet")};
  }
  // A failed write becomes the command's own failure, carrying the error Print gave.
  if (auto printed = env.Print("cli.version.details", "quorlet", version::ReleaseVersion(),
                               version::Commit(), kProtocol);
      !printed) {
    return {kExitFailure, printed.error()};
  }
  return {};
}

}  // namespace quorlet::cmd
