/*
 * Searches the error once per code domain. When an error joins codes of several domains, the order
 * of these searches decides, not the order of joining.
 */
#include "node/net/sessions/error_kind.h"

#include "base/context.h"
#include "node/net/remote_error.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::net {

std::string ErrorKind(const base::Error& err) {
  if (std::string_view code = noisex::Code::FindIn(err); !code.empty()) return std::string(code);
  if (std::string_view code = trust::Code::FindIn(err); !code.empty()) return std::string(code);
  if (std::string_view code = RemoteError::FindIn(err); !code.empty()) return std::string(code);
  // Checked after the domains, so that a typed code wrapped together with a cancellation is still
  // reported.
  if (base::Is(err, base::kCanceled) || base::Is(err, base::kDeadlineExceeded)) return "canceled";
  return "internal";
}

}  // namespace quorlet::node::net
