/*
 * Passes each command on to the runner it refers to, which must outlive it.
 */
#include "cmd/quorlet/platform_runner.h"

namespace quorlet::cmd {

node::platform::RunResult PlatformRunner::Run(const base::Context& ctx, std::string_view name,
                                              const std::vector<std::string>& args) {
  return runner_.Run(ctx, name, args);
}

}  // namespace quorlet::cmd
