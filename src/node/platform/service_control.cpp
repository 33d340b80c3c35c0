/*
 * Drives the two systemd units through systemctl, using the platform's runner. The public methods
 * differ only in the verb and the order of the units, and all go through Systemctl, which turns a
 * failed run into an error.
 */
#include <string>
#include <vector>

#include "base/format.h"
#include "node/platform/linux_platform.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::node::platform {

// `what` is just the label in the error text; the command itself comes from `args`, which must
// repeat the verb.
base::Status LinuxPlatform::Systemctl(const base::Context& ctx, std::string_view what,
                                      std::vector<std::string> args) {
  const RunResult run = runner_->Run(ctx, "systemctl", args);
  if (!run.status) return base::Fail(base::Errorf("systemctl %s: %w", what, run.status.error()));
  return base::Ok();
}

base::Status LinuxPlatform::DaemonReload(const base::Context& ctx) {
  return Systemctl(ctx, "daemon-reload", {"daemon-reload"});
}

// The exec unit comes up first and goes down last.
base::Status LinuxPlatform::EnableUnits(const base::Context& ctx) {
  return Systemctl(ctx, "enable", {"enable", std::string(kExecUnit), std::string(kNetUnit)});
}

base::Status LinuxPlatform::StartUnits(const base::Context& ctx) {
  return Systemctl(ctx, "start", {"start", std::string(kExecUnit), std::string(kNetUnit)});
}

// The order is the reverse of StartUnits, so the net unit is named before the exec unit it follows
// at start.
base::Status LinuxPlatform::StopUnits(const base::Context& ctx) {
  return Systemctl(ctx, "stop", {"stop", std::string(kNetUnit), std::string(kExecUnit)});
}

base::Status LinuxPlatform::DisableUnits(const base::Context& ctx) {
  return Systemctl(ctx, "disable", {"disable", std::string(kNetUnit), std::string(kExecUnit)});
}

}  // namespace quorlet::node::platform
