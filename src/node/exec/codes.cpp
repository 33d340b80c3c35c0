/*
 * Finds the trust code inside an error, or falls back to kTrustState.
 */
#include "node/exec/codes.h"

namespace quorlet::node::exec {

std::string TrustCode(const base::Error& err) {
  auto code = trust::Code::FindIn(err);
  return code.empty() ? trust::kTrustState.Value() : std::string(code);
}

}  // namespace quorlet::node::exec
