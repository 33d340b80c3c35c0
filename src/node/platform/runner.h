// The command-runner seam: every external command the system runs on a host
// (systemctl, id, groupadd, useradd, journalctl, ...) goes through a Runner,
// so tests can put a fake in its place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::platform {

struct RunResult {
  // Standard output and standard error together, in the order written;
  // also what was collected before a failure.
  std::string output;
  // On failure "command %s %v failed: %w (output: %q)".
  base::Status status;
};

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs program `name` with `args` (without the program name) until it
  // ends or ctx ends, which kills it.
  virtual RunResult Run(const base::Context& ctx, std::string_view name,
                        const std::vector<std::string>& args) = 0;
};

// Runs real programs. Stateless: any number may be used from any thread.
class ExecRunner final : public Runner {
 public:
  RunResult Run(const base::Context& ctx, std::string_view name,
                const std::vector<std::string>& args) override;
};

// The failure of a run of `name` with `args`: "command %s %v failed: %w
// (output: %q)" over the cause and the output collected before it.
base::Error RunFailure(std::string_view name, const std::vector<std::string>& args,
                       const base::Error& cause, std::string_view output);

// The exit code of a command that ran and exited with a non-zero status,
// found anywhere in err; none for other failures (killed, not started).
std::optional<int> ExitCode(const base::Error& err);

}  // namespace quorlet::node::platform
