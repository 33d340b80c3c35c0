/*
 * Restarts both node daemons with one systemctl command on an injected runner, so a fake can take
 * the runner's place and a failed run comes back as one status.
 */
#include <string>
#include <vector>

#include "base/format.h"
#include "node/platform/paths/host_paths.h"
#include "node/update/restarter.h"

namespace quorlet::node::update {

std::shared_ptr<SystemdRestarter> NewSystemdRestarter(std::shared_ptr<platform::Runner> runner) {
  return std::make_shared<SystemdRestarter>(std::move(runner));
}

base::Status SystemdRestarter::Restart(const base::Context& ctx) {
  const std::vector<std::string> args{"restart", std::string(platform::kExecUnit),
                                      std::string(platform::kNetUnit)};
  platform::RunResult run = runner_->Run(ctx, "systemctl", args);
  // The %w keeps the runner's error in the chain, so a caller can still get the exit code out of
  // it.
  if (!run.status) return base::Fail(base::Errorf("systemctl restart: %w", run.status.error()));
  return base::Ok();
}

}  // namespace quorlet::node::update
