/*
 * Sends the approval arguments on to their procedure; the dependencies are built first because the
 * usage message also needs their error stream and catalogue.
 */
#include "cmd/quorlet/device/device_command.h"

#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/device/device_approve.h"
#include "cmd/quorlet/device/device_deps.h"

namespace quorlet::cmd {

HandlerResult RunDevice(const base::Context& ctx, const std::vector<std::string>& args,
                        CliEnv& env) {
  const DeviceDeps deps = NewDeviceDeps(env);
  auto match = Subcommand("device", args);
  if (!match || !IsCommand(*match->command, kDeviceApprove)) {
    deps.Say(*deps.err_out, "cli.device.usage");
    // The usage text is already written, so no error goes with the code.
    return {kExitUsage, std::nullopt};
  }
  return RunDeviceApprove(ctx, deps, match->rest);
}

}  // namespace quorlet::cmd
