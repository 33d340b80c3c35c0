// Error codes of the metrics history queries. They are values of the trust
// chain's code type, like "trust_storage" that the store reports, so they
// pass the exec service's code mapping unchanged.
#pragma once

#include "trust/code.h"

namespace quorlet::node::metrics {

// History queries.
inline const trust::Code kErrMetricsInvalidRange{"err.metrics_invalid_range"};
inline const trust::Code kErrMetricsInvalidStep{"err.metrics_invalid_step"};
inline const trust::Code kErrMetricsRangeExceeded{"err.metrics_range_exceeded"};
inline const trust::Code kErrMetricsRangeTooLarge{"err.metrics_range_too_large"};

}  // namespace quorlet::node::metrics
