// What the pump's tasks share beyond the Terminal's own declaration.
#pragma once

#include <optional>

#include "base/result.h"
#include "node/term/armed_timer.h"
#include "node/term/terminal.h"

namespace quorlet::node::term {

struct Terminal::WriteRequest {
  explicit WriteRequest(secret::Secret d) : data(std::move(d)) {}
  const secret::Secret data;
  bool taken = false;                  // guarded by the terminal's mu_
  std::optional<base::Status> result;  // guarded by the terminal's mu_
};

}  // namespace quorlet::node::term
