// Validation of history query parameters: {from, to, step}, times as Unix
// seconds or RFC 3339 texts, at most 7 days and 500 points.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "node/metrics/history.h"
#include "node/metrics/param.h"

namespace quorlet::node::metrics {

base::Result<HistoryQuery> ParseHistoryParams(const Param& params);
// One time as Unix seconds; failures carry "err.metrics_invalid_range".
base::Result<int64_t> ParseTimestamp(const Param* value);

}  // namespace quorlet::node::metrics
