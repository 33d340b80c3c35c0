/*
 * Builds the errors for failed dials and refused authentication, and reads them back out of a
 * wrapped chain. DialError and AuthError::Err place a private marker among the causes, and the
 * finders look for that marker instead of message text, so further wrapping does not hide it.
 * Errors can also be reduced to short labels: RootCause unwraps, ErrorTypeName names what is left,
 * and ConnErrorKind classifies the whole chain.
 */
#include "node/net/relay/relay_errors.h"

#include <cerrno>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "node/net/sessions/error_kind.h"
#include "node/net/remote_error.h"
#include "node/net/ws/websocket_conn.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

inline const base::CodeDomain kAuthDomain{"net.auth"};
// Marks an error as a refusal, so that an empty code is still found.
inline const base::Error kAuthMarker{"relay auth failed"};
inline const base::Error kDialMarker{"dial relay"};

bool IsTerminalRefusal(const std::string& code) {
  return code == "key_expired" || code == "removed";
}

// Returns the error that directly holds the marker, not the marker itself, because the caller
// wants its other causes. The pointer leads into err and is valid only as long as err is.
const base::Error* FindWrapperOf(const base::Error& err, const base::Error& marker) {
  for (const base::Error& cause : err.Causes()) {
    if (cause.SameNode(marker)) return &err;
  }
  for (const base::Error& cause : err.Causes()) {
    if (const base::Error* found = FindWrapperOf(cause, marker)) return found;
  }
  return nullptr;
}

}  // namespace

base::Error AuthError::Err() const {
  return base::Error::Wrap(base::Format("relay auth failed: %s", code),
                           {kAuthMarker, base::Error::Code(kAuthDomain, code)});
}

std::optional<AuthError> AuthError::Find(const base::Error& err) {
  if (!base::Is(err, kAuthMarker)) return std::nullopt;
  return NewAuthError(std::string(base::FindCode(err, kAuthDomain)));
}

AuthError NewAuthError(std::string code) {
  const bool terminal = IsTerminalRefusal(code);
  return AuthError{std::move(code), terminal};
}

// The order of causes matters: FindDialCause returns the first one, so the real cause must stay
// ahead of the marker.
base::Error DialError(const base::Error& cause) {
  return base::Error::Wrap("dial relay: " + cause.Text(), {cause, kDialMarker});
}

std::optional<base::Error> FindDialCause(const base::Error& err) {
  const base::Error* wrapper = FindWrapperOf(err, kDialMarker);
  if (wrapper == nullptr) return std::nullopt;
  return wrapper->Causes().front();
}

// Stops at an error with no cause or with several, since there is then no single one to follow. An
// error from AuthError::Err has two and is returned as it is.
base::Error RootCause(const base::Error& err) {
  base::Error inner = err;
  while (inner.Causes().size() == 1) inner = inner.Causes().front();
  return inner;
}

std::string ErrorTypeName(const base::Error& err) {
  if (!err.CodeIn(noisex::kCodeDomain).empty()) return "noisex.Code";
  if (!err.CodeIn(trust::kCodeDomain).empty()) return "trust.Code";
  if (!err.CodeIn(kRemoteErrorDomain).empty()) return "net.RemoteError";
  if (err.SameNode(base::kCanceled) || err.SameNode(base::kDeadlineExceeded)) return "context";
  if (err.ErrnoValue() != 0) return "errno";
  return "error";
}

// The first match wins, so the order decides for chains that fit several kinds: one with both a
// passed deadline and an EOF gives "timeout". A close status of 1001 gives "closed_1001", and what
// fits nothing here is left to ErrorKind.
std::string ConnErrorKind(const base::Error& err) {
  if (base::Is(err, kErrRelayProtocol)) return "proto";
  if (base::Is(err, kErrUnexpectedMessage)) return "unexpected_message";
  if (base::Is(err, kErrInvalidFrame)) return "invalid_frame";
  if (base::Is(err, base::kDeadlineExceeded)) return "timeout";
  if (base::Is(err, kErrWebSocketEOF)) return "eof";
  if (base::FindErrno(err) == ETIMEDOUT || base::Is(err, kErrWebSocketDialTimeout)) {
    return "timeout";
  }
  if (std::optional<uint16_t> status = FindCloseStatus(err)) {
    return "closed_" + std::to_string(*status);
  }
  return ErrorKind(err);
}

}  // namespace quorlet::node::net
