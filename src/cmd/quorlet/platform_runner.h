// The command line's runner as the platform's: host changes a command makes
// through the platform run the commands the environment runs, so a test
// host's scripted runner sees them and the real host never does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/cli_env.h"
#include "node/platform/runner.h"

namespace quorlet::cmd {

class PlatformRunner final : public node::platform::Runner {
 public:
  explicit PlatformRunner(CliRunner& runner) : runner_(runner) {}
  node::platform::RunResult Run(const base::Context& ctx, std::string_view name,
                                const std::vector<std::string>& args) override;

 private:
  CliRunner& runner_;
};

}  // namespace quorlet::cmd
