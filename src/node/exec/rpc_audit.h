// "audit.list" and "audit.verify": the audit log as a device sees it. Both
// take only the log's own lock.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "node/audit/log.h"
#include "wire/value.h"

namespace quorlet::node::exec {

// {"entries": [records, newest first]}.
base::Result<nlohmann::ordered_json> HandleAuditList(const base::Context& ctx, audit::Log& log,
                                                     const std::optional<wire::Value>& params);

// {"valid", "seq", "hash", "last_time"} for an intact log, {"valid": false,
// "seq", "error"} for a broken one; verifying a broken log fails it.
base::Result<nlohmann::ordered_json> HandleAuditVerify(const base::Context& ctx, audit::Log& log,
                                                       const std::optional<wire::Value>& params);

}  // namespace quorlet::node::exec
