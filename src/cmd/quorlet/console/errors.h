// The console client's failures that the commands tell apart, each found
// through any wrapping.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace quorlet::cmd::console {

// Wrapped around every failure to send a request or to receive its
// answer's status and headers.
inline const base::Error ErrCentralUnreachable{"central server unreachable"};
inline const base::Error ErrUnauthorized{"unauthorized"};
inline const base::Error ErrPendingExpired{"pending device request expired"};
inline const base::Error ErrPendingNotFound{"pending device request not found"};
inline const base::Error ErrNodeAuthRejected{"central rejected node authentication"};

// "central server unreachable: <cause>", matching ErrCentralUnreachable and
// the cause (a cancelled context, say).
base::Error WrapNetworkError(const base::Error& cause);

inline const base::CodeDomain kTrustRejectedDomain{"console.trust_rejected"};

// The console refused a submitted trust entry with a trust code.
struct TrustRejectedError {
  std::string code;  // begins "trust_"

  // "trust entry rejected: <code>".
  base::Error Err() const;
  // The rejection err is or wraps; none when there is none.
  static std::optional<TrustRejectedError> FindIn(const base::Error& err);
};

}  // namespace quorlet::cmd::console
