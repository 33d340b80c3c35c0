// UTC calendar days as the day files name them: "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace quorlet::node::metrics {

// The day number (days since 1970-01-01) of Unix time `secs`, rounded down.
int64_t DayNumber(int64_t secs);
// The date of a day number; none outside the years 0000 to 9999, which no
// day file can be named for.
std::optional<std::string> DayName(int64_t day);
// The date of the UTC day of t.
std::string DayOf(base::WallTime t);
// The date in a day file's name ("<date>.cbor" or "<date>.cbor.zst"),
// when it is a real calendar date.
std::optional<std::string> ParseFileDate(std::string_view name);

}  // namespace quorlet::node::metrics
