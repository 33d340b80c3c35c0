/*
 * Runs ErrorKind over a table of errors, each with the kind it must give. Plain, wrapped and
 * joined errors are covered, then the two endings that read "canceled" and the fallback.
 */
#include "node/net/sessions/error_kind.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "node/net/ipc_session.h"
#include "node/net/remote_error.h"
#include "noisex/session.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

TEST(ErrorKindTest, ClassifiesByTheFirstMatchingRule) {
  // Cancelled at once, so that the table can take the error that a cancelled context really gives.
  auto [canceled, cancel] = base::WithCancel(base::Context());
  cancel();
  struct Case {
    std::string name;
    base::Error err;
    std::string want;
  };
  // The joined cases list the losing code first: trust_json stands before session_device, yet
  // session_device is wanted. A search that simply took the first joined error would fail them. A
  // lost exec connection carries no code of the searched domains and so falls through to
  // "internal".
  const std::vector<Case> cases = {
      {"session code", noisex::Code("session_replay"), "session_replay"},
      {"wrapped session code", base::Errorf("handshake: %w", noisex::Code("noise_decrypt").Err()),
       "noise_decrypt"},
      {"trust code", trust::kTrustFork, "trust_fork"},
      {"storage error", trust::StorageError(), "trust_storage"},
      {"remote code", RemoteError("term_unsupported"), "term_unsupported"},
      {"wrapped remote code", base::Errorf("rpc: %w", RemoteError("err.term_user").Err()),
       "err.term_user"},
      {"session code before trust code",
       base::Join({trust::kTrustJson.Err(), noisex::Code("session_device").Err()}),
       "session_device"},
      {"trust code before remote code",
       base::Join({RemoteError("x_code").Err(), trust::kTrustState.Err()}), "trust_state"},
      {"cancelled context", canceled.Err().error(), "canceled"},
      {"expired deadline", base::Errorf("wait: %w", base::kDeadlineExceeded), "canceled"},
      {"lost exec connection", kErrExecSessionClosed, "internal"},
      {"anything else", base::Error("disk on fire"), "internal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorKind(c.err), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorlet::node::net
