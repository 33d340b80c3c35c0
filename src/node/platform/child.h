// Child processes for the command runners: one program with an empty
// standard input (or the bytes it is given) and both output streams on one
// pipe, so their bytes keep the order in which they were written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::platform {

inline const base::CodeDomain kExitStatusDomain{"exit status"};

// A child's non-zero exit: "exit status N", the code readable through
// ExitCode.
base::Error ExitStatusError(int code);

// A child ended by signal `signo`: "signal: killed" for SIGKILL, the way a
// cancelled run ends. No exit code is readable from it.
base::Error SignalError(int signo);

// Takes each chunk of output as it arrives; a failure stops the reading.
using OutputSink = std::function<base::Status(std::string_view chunk)>;

struct ChildOptions {
  // Read by the child from its standard input; /dev/null when unset.
  std::optional<std::string_view> input;
  // Standard error goes to /dev/null, so the sink sees standard output
  // alone.
  bool stdout_only = false;
  // The child is killed once this has passed since its start, as when ctx
  // ends, and the run fails with base::kDeadlineExceeded. Measured by the
  // wait itself: no timer thread is started.
  std::optional<base::Duration> limit;
};

// Runs `name` (looked up on the search path when it has no "/") with
// `args`, hands its output to `sink` and waits for it to end. The child
// leads a process group of its own; when ctx ends first the whole group is
// killed, so a grandchild cannot hold the output open. Fails with the
// lookup or start failure, "exit status N" (exit code readable through
// ExitCode), "signal: <name>", ctx's error when it had ended before the
// start, or the sink's failure after a successful exit.
base::Status RunChild(const base::Context& ctx, std::string_view name,
                      const std::vector<std::string>& args, const OutputSink& sink,
                      const ChildOptions& options = {});

}  // namespace quorlet::node::platform
