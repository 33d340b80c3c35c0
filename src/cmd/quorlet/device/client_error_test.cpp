/*
 * Passes console errors, bare and wrapped, through DeviceClientError and compares the exit code,
 * the text on the error output and the error handed back. A failure with a message must return no
 * error, and one without a message must return its error.
 */
#include "cmd/quorlet/device/client_error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/format.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/device/testing/device_fixture.h"

namespace quorlet::cmd {
namespace {

TEST(DeviceClientErrorTest, EachFailureHasItsCodeAndMessage) {
  // Matches none of the known causes, so it must come back with its text unchanged and nothing
  // printed.
  const base::Error other("decode pending device: bad answer");
  struct Case {
    std::string name;
    base::Error err;
    int code;
    std::string printed;
    // Unset when the printed message is the whole report.
    std::optional<std::string> returned;
  };
  // The wrapped cases show that a cause is found below added text such as "lookup: " or "submit:
  // ". A rejection code holding the escape byte 0x1b must be printed as the four characters \x1b.
  const std::vector<Case> cases = {
      // Cancellation is tested first, also inside the unreachable wrapper.
      {"cancelled", base::kCanceled, kExitCancelled, "", "context canceled"},
      {"cancelled while sending", console::WrapNetworkError(base::kCanceled), kExitCancelled, "",
       "central server unreachable: context canceled"},
      {"unreachable", console::WrapNetworkError(base::Error("connection refused")),
       kExitUnreachable,
       "a connection to the central server is required. Device approval needs the pending "
       "request from central and cannot be done offline.\n",
       std::nullopt},
      {"not found", base::Errorf("lookup: %w", console::ErrPendingNotFound), kExitFailure,
       "no pending request matches this code. Check the code on the new device.\n", std::nullopt},
      {"expired", console::ErrPendingExpired, kExitFailure,
       "the pending request has expired (10 minutes). Start again on the new device.\n",
       std::nullopt},
      {"node auth rejected", console::ErrNodeAuthRejected, kExitRefused,
       "central rejected this server's authentication. On central's record this server may not "
       "be an active approver (designation removed, revoked or replaced), or the server clock "
       "may be off by more than 2 minutes. Check console > server settings and the clock, then "
       "try again.\n",
       std::nullopt},
      {"entry rejected",
       base::Errorf("submit: %w", console::TrustRejectedError{"trust_cooldown"}.Err()),
       kExitVerifyFailed, "central rejected the approval entry: trust_cooldown\n", std::nullopt},
      {"a rejection code with controls", console::TrustRejectedError{"trust_\x1b[2Jx"}.Err(),
       kExitVerifyFailed, "central rejected the approval entry: trust_\\x1b[2Jx\n", std::nullopt},
      {"anything else", other, kExitFailure, "", other.Text()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case starts with empty outputs.
    testing::DeviceTestHost host;
    HandlerResult result = DeviceClientError(host.Deps(), c.err);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(host.err_out.text, c.printed);
    EXPECT_EQ(host.out.text, "");
    // Stops here on a mismatch, since result.err is read below.
    ASSERT_EQ(result.err.has_value(), c.returned.has_value());
    if (c.returned) {
      EXPECT_EQ(result.err->Text(), *c.returned);
      // The returned error must still match the one passed in, so that a caller can test it for
      // cancellation.
      EXPECT_TRUE(base::Is(*result.err, c.err));
    }
  }
}

}  // namespace
}  // namespace quorlet::cmd
