/*
 * Formats one error from a command's name and keeps no state.
 */
#include "cmd/quorlet/unavailable.h"

#include "base/format.h"

namespace quorlet::cmd {

base::Error NotAvailable(std::string_view command) {
  return base::Errorf("%s: not available in this build", command);
}

}  // namespace quorlet::cmd
