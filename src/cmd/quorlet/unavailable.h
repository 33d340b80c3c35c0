// Commands of the table whose handlers are not part of this build.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quorlet::cmd {

// "<command>: not available in this build"; the command exits with 1.
base::Error NotAvailable(std::string_view command);

}  // namespace quorlet::cmd
