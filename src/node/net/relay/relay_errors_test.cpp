/*
 * Checks how errors from a relay connection are told apart after callers have wrapped them. Each
 * test builds an error, usually puts text round it with %w, and asks the classifier or finder for
 * the answer a caller would see. The kind and the type name come from the records inside the
 * chain, while the text serves only for display. The tests share no state and need no socket,
 * since errno values and close codes are built by hand.
 */
#include "node/net/relay/relay_errors.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "node/net/remote_error.h"
#include "node/net/ws/websocket_conn.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

TEST(ConnErrorKind, FirstMatchWins) {
  struct Case {
    std::string name;
    base::Error err;
    std::string kind;
  };
  // Most errors are wrapped, so the kind has to be found below the top of the chain. Coded errors
  // report their own code, a peer close adds its number (1001 gives "closed_1001"), a context
  // deadline and ETIMEDOUT share "timeout", and what matches nothing falls to "internal".
  const Case cases[] = {
      {"protocol", base::Errorf("x: %w", kErrRelayProtocol), "proto"},
      {"unexpected message",
       base::Errorf("%w: expected challenge, got %s", kErrUnexpectedMessage, "auth_ok"),
       "unexpected_message"},
      {"invalid frame", kErrInvalidFrame, "invalid_frame"},
      {"deadline", base::Errorf("read challenge: %w", base::kDeadlineExceeded), "timeout"},
      {"eof", base::Errorf("read: %w", kErrWebSocketEOF), "eof"},
      {"network time-out", base::Errorf("read: %w", base::Error::Errno(ETIMEDOUT)), "timeout"},
      {"peer close", base::Errorf("read: %w", CloseError(1001, "going away")), "closed_1001"},
      {"session code", base::Errorf("x: %w", noisex::Code("session_replay").Err()),
       "session_replay"},
      {"trust code", base::Errorf("x: %w", trust::kTrustStorage.Err()), "trust_storage"},
      {"remote code", base::Errorf("x: %w", RemoteError("ipc_size").Err()), "ipc_size"},
      {"canceled", base::Errorf("x: %w", base::kCanceled), "canceled"},
      {"other", base::Error("net: websocket: message too big"), "internal"},
      // A protocol refusal that also timed out is reported as the refusal.
      {"protocol before timeout",
       base::Errorf("%w and %w", kErrRelayProtocol, base::kDeadlineExceeded), "proto"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnErrorKind(c.err), c.kind) << c.name;
}

TEST(RootCause, FollowsSingleCausesToTheInnermost) {
  const base::Error errno_err = base::Error::Errno(ECONNRESET);
  // Two layers of wrapping, so stopping after one step would return the websocket error and not
  // the errno.
  const base::Error wrapped =
      base::Errorf("read challenge: %w", base::Errorf("net: websocket: read: %w", errno_err));
  EXPECT_TRUE(RootCause(wrapped).SameNode(errno_err));
  EXPECT_EQ(ErrorTypeName(RootCause(wrapped)), "errno");

  const base::Error plain("plain");
  EXPECT_TRUE(RootCause(plain).SameNode(plain));
  EXPECT_EQ(ErrorTypeName(plain), "error");

  // Two causes: nothing single to follow.
  const base::Error joined = base::Errorf("%w, %w", plain, errno_err);
  EXPECT_TRUE(RootCause(joined).SameNode(joined));

  // The name is that of the innermost error's type. Without RootCause first, the wrapper would be
  // what gets named.
  EXPECT_EQ(ErrorTypeName(RootCause(base::Errorf("x: %w", base::kDeadlineExceeded))), "context");
  EXPECT_EQ(ErrorTypeName(RootCause(base::Errorf("x: %w", trust::kTrustFork.Err()))),
            "trust.Code");
  EXPECT_EQ(ErrorTypeName(noisex::Code("noise_state").Err()), "noisex.Code");
  EXPECT_EQ(ErrorTypeName(RemoteError("ipc_size").Err()), "net.RemoteError");
}

TEST(AuthError, TextCodeAndTerminal) {
  struct Case {
    std::string code;
    bool terminal;
  };
  // Only "removed" and "key_expired" are terminal; an unknown or empty code leaves the reconnect
  // loop running.
  const Case cases[] = {{"removed", true},  {"key_expired", true}, {"clock", false},
                        {"proto", false},   {"unknown_node", false}, {"", false}};
  for (const Case& c : cases) {
    const AuthError refusal = NewAuthError(c.code);
    EXPECT_EQ(refusal.terminal, c.terminal) << c.code;
    const base::Error err = base::Errorf("attempt: %w", refusal.Err());
    EXPECT_EQ(refusal.Err().Text(), "relay auth failed: " + c.code);
    std::optional<AuthError> found = AuthError::Find(err);
    ASSERT_TRUE(found.has_value()) << c.code;
    EXPECT_EQ(found->code, c.code);
    EXPECT_EQ(found->terminal, c.terminal);
  }
  // The same text without the record inside is not a refusal, because Find does not parse text.
  EXPECT_FALSE(AuthError::Find(base::Error("relay auth failed: removed")).has_value());
}

TEST(DialError, WrapsItsCause) {
  const base::Error cause = base::Errorf("connect 127.0.0.1:1: %w", base::Error::Errno(ECONNREFUSED));
  const base::Error err = DialError(cause);
  EXPECT_EQ(err.Text(), "dial relay: " + cause.Text());
  EXPECT_TRUE(base::Is(err, cause));
  std::optional<base::Error> found = FindDialCause(base::Errorf("attempt: %w", err));
  ASSERT_TRUE(found.has_value());
  // The very same node comes back, so its own chain down to ECONNREFUSED is kept.
  EXPECT_TRUE(found->SameNode(cause));
  // A connect error counts as a dial failure only once DialError has wrapped it.
  EXPECT_FALSE(FindDialCause(cause).has_value());
}

}  // namespace
}  // namespace quorlet::node::net
