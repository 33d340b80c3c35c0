// The fixed errors of the host platform. Callers test for them through any
// wrapping.
#pragma once

#include "base/error.h"

namespace quorlet::node::platform {

inline const base::Error kErrSymlinkDetected{"platform: symlink detected in managed path"};
inline const base::Error kErrPathOutsideAllowlist{"platform: path is outside managed allowlist"};
inline const base::Error kErrInvalidLedgerContent{"platform: invalid ledger content"};
inline const base::Error kErrInvalidExecutablePath{"platform: invalid executable path"};
inline const base::Error kErrMachineIDNotFound{"platform: machine-id not found or empty"};

}  // namespace quorlet::node::platform
