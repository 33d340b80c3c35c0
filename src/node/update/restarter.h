// Restarts both daemons once their executable was replaced.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "node/platform/runner.h"

namespace quorlet::node::update {

class Restarter {
 public:
  virtual ~Restarter() = default;
  virtual base::Status Restart(const base::Context& ctx) = 0;
};

// One "systemctl restart" of both units; "systemctl restart: %w" around
// the runner's failure.
class SystemdRestarter final : public Restarter {
 public:
  explicit SystemdRestarter(std::shared_ptr<platform::Runner> runner)
      : runner_(std::move(runner)) {}

  base::Status Restart(const base::Context& ctx) override;

 private:
  std::shared_ptr<platform::Runner> runner_;
};

std::shared_ptr<SystemdRestarter> NewSystemdRestarter(std::shared_ptr<platform::Runner> runner);

}  // namespace quorlet::node::update
