// Error codes of the metrics history queries and of the exec bridge that
// serves them: a family of their own, which error replies on the exec
// socket carry unchanged.
#pragma once

#include "base/code.h"

namespace quorlet::node::metrics {

inline const base::CodeDomain kCodeDomain{"metrics"};
using Code = base::Code<kCodeDomain>;

// History queries.
inline const Code kErrMetricsInvalidRange{"err.metrics_invalid_range"};
inline const Code kErrMetricsInvalidStep{"err.metrics_invalid_step"};
inline const Code kErrMetricsRangeExceeded{"err.metrics_range_exceeded"};
inline const Code kErrMetricsRangeTooLarge{"err.metrics_range_too_large"};

}  // namespace quorlet::node::metrics
