// What every command handler returns.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "cmd/quorlet/exit_codes.h"

namespace quorlet::cmd {

// The exit code and, on failure, an error.
struct HandlerResult {
  int code = kExitOK;
  std::optional<base::Error> err;
};

// Success, or kExitFailure with the failure (a failed print, say).
inline HandlerResult ExitCodeOf(const base::Status& status) {
  if (!status) return {kExitFailure, status.error()};
  return {};
}

}  // namespace quorlet::cmd
