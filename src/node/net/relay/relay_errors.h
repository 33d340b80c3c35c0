// How a relay connection ends: the fixed errors the relay client matches,
// the relay's refusal of the node, a failed dial, and the short kinds the
// connection-end log reports.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace quorlet::node::net {

inline const base::Error kErrRelayProtocol{"net: relay does not support protocol version 1"};
inline const base::Error kErrUnexpectedMessage{"net: unexpected control message from relay"};
inline const base::Error kErrInvalidFrame{"net: invalid frame received from relay"};

// The relay refused the node's authentication with `code`. Terminal
// refusals ("key_expired", "removed") end the reconnect loop.
struct AuthError {
  std::string code;
  bool terminal = false;

  // "relay auth failed: <code>"; Find gives the record back from it or
  // from whatever wraps it.
  base::Error Err() const;
  static std::optional<AuthError> Find(const base::Error& err);
};

AuthError NewAuthError(std::string code);

// "dial relay: <cause>", unwrapping to the cause.
base::Error DialError(const base::Error& cause);
// The cause of the first dial error in err or what it wraps.
std::optional<base::Error> FindDialCause(const base::Error& err);

// The innermost error reached through single wrapped causes.
base::Error RootCause(const base::Error& err);
// A short name for the kind of error, for the connection-end log.
std::string ErrorTypeName(const base::Error& err);
// The short kind of a failed connection's error.
std::string ConnErrorKind(const base::Error& err);

}  // namespace quorlet::node::net
