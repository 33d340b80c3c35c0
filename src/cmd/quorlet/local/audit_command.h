// `audit`: lists the audit records, newest first, and verifies their chain.
#pragma once

#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/cli_env.h"
#include "node/audit/log.h"

namespace quorlet::cmd {

inline const base::Error kErrInvalidSince{"invalid since time"};

// An RFC 3339 time with any offset, or a date "YYYY-MM-DD" meaning
// midnight UTC at its start.
base::Result<base::WallTime> ParseAuditSince(std::string_view text);

// Prints the records newest first, page by page, stopping at the first one
// before `since`; gives how many were printed.
base::Result<int> PrintAuditRecords(const base::Context& ctx, node::audit::Log& log,
                                    std::optional<base::WallTime> since, const CliEnv& env);

}  // namespace quorlet::cmd
