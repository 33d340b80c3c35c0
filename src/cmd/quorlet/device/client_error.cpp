/*
 * Turns a failed console call into an exit code by testing the error's causes in a fixed order. A
 * cause with a message is printed to the error output and the result carries no error;
 * cancellation and unknown errors are handed back in the result.
 */
#include "cmd/quorlet/device/client_error.h"

#include "base/context.h"
#include "cmd/quorlet/console/errors.h"
#include "cmd/quorlet/display_text.h"

namespace quorlet::cmd {

HandlerResult DeviceClientError(const DeviceDeps& deps, const base::Error& err) {
  // Comes before the table, since a cancelled send is also wrapped as unreachable and would
  // otherwise get that code and message.
  if (base::Is(err, base::kCanceled)) return {kExitCancelled, err};
  struct Known {
    const base::Error& sentinel;
    const char* key;
    int code;
  };
  const Known known[] = {
      {console::ErrCentralUnreachable, "cli.device.central_required", kExitUnreachable},
      {console::ErrPendingNotFound, "cli.device.not_found", kExitFailure},
      {console::ErrPendingExpired, "cli.device.expired", kExitFailure},
      {console::ErrNodeAuthRejected, "cli.device.node_auth_rejected", kExitRefused},
  };
  for (const Known& k : known) {
    if (!base::Is(err, k.sentinel)) continue;
    deps.Say(*deps.err_out, k.key);
    return {k.code, std::nullopt};
  }
  if (auto rejected = console::TrustRejectedError::FindIn(err)) {
    deps.Say(*deps.err_out, "cli.device.rejected", DisplayText(rejected->code));
    return {kExitVerifyFailed, std::nullopt};
  }
  return {kExitFailure, err};
}

}  // namespace quorlet::cmd
