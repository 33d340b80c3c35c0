// What every command handler returns.
#pragma once

#include <optional>

#include "base/error.h"
#include "base/result.h"

namespace quorlet::cmd {

// The exit code and, on failure, an error.
struct HandlerResult {
  int code = 0;
  std::optional<base::Error> err;
};

// Success, or code 1 with the failure (a failed print, say).
inline HandlerResult ExitCodeOf(const base::Status& status) {
  if (!status) return {1, status.error()};
  return {};
}

}  // namespace quorlet::cmd
