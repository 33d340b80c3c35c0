/*
 * Picks the one code an error reply carries by asking each code family in a fixed order, with a
 * default when none answers.
 */
#include "node/ipc/error_code.h"

#include <array>

#include "node/metrics/codes.h"
#include "node/term/code.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::ipc {
namespace {

// The families, in the order a reply looks for its code.
const std::array<const base::CodeDomain*, 4> kReplyCodeDomains = {
    &trust::kCodeDomain, &metrics::kCodeDomain, &noisex::kCodeDomain, &term::kCodeDomain};

}  // namespace

std::string_view FindReplyCode(const base::Error& err) {
  // The order of the families decides, not the order of wrapping: "session_sid" joined before a
  // metrics code still gives the metrics code.
  for (const base::CodeDomain* domain : kReplyCodeDomains) {
    if (std::string_view code = base::FindCode(err, *domain); !code.empty()) return code;
  }
  return {};
}

std::string ErrorCode(const base::Error& err) {
  std::string_view code = FindReplyCode(err);
  return code.empty() ? trust::kTrustState.Value() : std::string(code);
}

}  // namespace quorlet::node::ipc
