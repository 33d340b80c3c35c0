/*
 * Builds the console client's wrapped errors so that base::Is and base::FindCode still find the
 * sentinel, the cause or the trust code beneath the text.
 */
#include "cmd/quorlet/console/errors.h"

#include "base/format.h"

namespace quorlet::cmd::console {

base::Error WrapNetworkError(const base::Error& cause) {
  return base::Error::Wrap(base::Format("%s: %s", ErrCentralUnreachable.Text(), cause.Text()),
                           {ErrCentralUnreachable, cause});
}

base::Error TrustRejectedError::Err() const {
  return base::Error::Wrap("trust entry rejected: " + code,
                           {base::Error::Code(kTrustRejectedDomain, code)});
}

std::optional<TrustRejectedError> TrustRejectedError::FindIn(const base::Error& err) {
  const std::string_view code = base::FindCode(err, kTrustRejectedDomain);
  // An empty code counts as none, so a rejection made with one is not found.
  if (code.empty()) return std::nullopt;
  return TrustRejectedError{std::string(code)};
}

}  // namespace quorlet::cmd::console
