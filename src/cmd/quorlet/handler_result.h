// What every command handler returns.
#pragma once

#include <optional>

#include "base/error.h"

namespace quorlet::cmd {

// The exit code and, on failure, an error.
struct HandlerResult {
  int code = 0;
  std::optional<base::Error> err;
};

}  // namespace quorlet::cmd
