// The one log record of a failed or ended relay connection.
#include "node/net/relay/relay_client.h"
#include "node/net/relay/relay_errors.h"

namespace quorlet::node::net {

// Tries dial first, then auth, and treats the rest as a session failure. A dial failure is logged
// with its cause's text, without the prefix DialError adds; a refusal with its code; a session
// failure with a kind and type name in place of its text.
void Client::LogConnectionEnd(const base::Context&, const std::string& address,
                              const base::Error& err) {
  constexpr std::string_view kMsg = "relay connection failed";
  if (std::optional<base::Error> cause = FindDialCause(err)) {
    cfg_.logger.Warn(kMsg, {{"addr", address}, {"stage", "dial"}, {"error", cause->Text()}});
  } else if (std::optional<AuthError> refusal = AuthError::Find(err)) {
    cfg_.logger.Warn(kMsg, {{"addr", address}, {"stage", "auth"}, {"code", refusal->code}});
  } else {
    cfg_.logger.Warn(kMsg, {{"addr", address},
                            {"stage", "session"},
                            {"kind", ConnErrorKind(err)},
                            {"error_type", ErrorTypeName(RootCause(err))}});
  }
}

}  // namespace quorlet::node::net
