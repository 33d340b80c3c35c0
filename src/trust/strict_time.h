// The strict time form of trust entries: "YYYY-MM-DDThh:mm:ssZ" in UTC with
// whole seconds, upper-case "T" and "Z". Each instant has one accepted text.
#pragma once

#include <chrono>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace quorlet::trust {

// A trust time: whole seconds in 64 bits, so every four-digit year fits,
// far beyond what a nanosecond WallTime holds.
using Time = std::chrono::sys_seconds;

// Failure is kTrustTime.
base::Result<Time> ParseTime(std::string_view text);

// A clock reading where it meets trust times: cut to its second. Against a
// whole-second time this compares exactly as the reading itself would.
inline Time AtSecond(base::WallTime now) { return std::chrono::floor<std::chrono::seconds>(now); }

}  // namespace quorlet::trust
