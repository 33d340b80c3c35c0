// `start` and `stop`: both units through systemctl, the execution daemon
// up first and down last, since the network daemon talks to its socket.
#include <array>
#include <string_view>

#include "cmd/quorlet/commands.h"
#include "cmd/quorlet/local/local_commands.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::cmd {

namespace {

constexpr std::array<std::string_view, 2> kStartOrder = {node::platform::kExecUnit,
                                                         node::platform::kNetUnit};
constexpr std::array<std::string_view, 2> kStopOrder = {node::platform::kNetUnit,
                                                        node::platform::kExecUnit};

// Calls systemctl once per unit, in array order, and prints done_key only when both calls succeed.
// The caller must pass a verb, order and message that belong together; command serves only to
// check the arguments.
HandlerResult ControlUnits(const base::Context& ctx, const std::vector<std::string>& args,
                           CliEnv& env, const Command& command, std::string_view verb,
                           const std::array<std::string_view, 2>& units,
                           std::string_view done_key) {
  // Checked before the loop, so a usage error leaves both units untouched.
  if (!cliref::Parse(args, command)) return {kExitUsage, env.Errorf("cli.error.usage_service")};
  for (std::string_view unit : units) {
    node::platform::RunResult run =
        env.runner->Run(ctx, "systemctl", {std::string(verb), std::string(unit)});
    // The first failure ends the loop without undoing earlier calls: if stopping the second unit
    // fails, the network daemon is already down and stays down.
    if (!run.status) return {kExitFailure, env.Errorf("cli.error.systemctl", "quorlet")};
  }
  // What systemctl printed is dropped. A failed Print is reported even though both units have
  // already been switched.
  return ExitCodeOf(env.Print(done_key, "quorlet"));
}

}  // namespace

HandlerResult RunStart(const base::Context& ctx, const std::vector<std::string>& args,
                       CliEnv& env) {
  return ControlUnits(ctx, args, env, kStart, "start", kStartOrder, "cli.service.started");
}

HandlerResult RunStop(const base::Context& ctx, const std::vector<std::string>& args, CliEnv& env) {
  return ControlUnits(ctx, args, env, kStop, "stop", kStopOrder, "cli.service.stopped");
}

}  // namespace quorlet::cmd
