// `auth logout` on a server: deregistration. The services are stopped
// before the state file and the key go, since the running network daemon
// writes its state file back; the trust copies, the installation and the
// units' enablement stay.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/auth/node_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

HandlerResult RunNodeLogout(const base::Context& ctx, const NodeDeps& deps);

// Removes one file; a missing one is no error, another failure gives
// "delete %s: %w".
base::Status RemoveFile(const std::string& path);

// The self-removal notice to the first central address the state file at
// `state_path` names (none when it cannot be read); it always fails, as
// there is no transport for it.
base::Status NotifySelfRemoveBestEffort(const base::Context& ctx, const std::string& state_path,
                                        std::string_view node_id);

// Stops both units through the host platform.
base::Status StopNodeServices(const base::Context& ctx);

}  // namespace quorlet::cmd
