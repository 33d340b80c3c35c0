// The strict time form of trust entries: "YYYY-MM-DDThh:mm:ssZ" in UTC with
// whole seconds, upper-case "T" and "Z". Each instant has one accepted text.
#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quorlet::trust {

// Failure is kTrustTime.
base::Result<base::WallTime> ParseTime(std::string_view text);

}  // namespace quorlet::trust
