// Civil dates and RFC 3339 texts in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace quorlet::base {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date, for any 64-bit year
// range that does not overflow.
int64_t DaysFromCivil(int64_t year, int month, int day);
CivilDate CivilFromDays(int64_t days);

bool IsLeapYear(int64_t year);
int DaysInMonth(int64_t year, int month);

// Whole seconds since the epoch, rounded towards negative infinity.
int64_t UnixSeconds(WallTime t);
int64_t UnixMillis(WallTime t);
WallTime FromUnixSeconds(int64_t s);
WallTime FromUnixMillis(int64_t ms);

// Exactly "YYYY-MM-DDThh:mm:ssZ" with a real calendar date and
// hh < 24, mm < 60, ss < 60: every four-digit year.
std::optional<std::chrono::sys_seconds> ParseRFC3339Whole(std::string_view text);
// The same, for the times a WallTime holds (years 1678 to 2261).
std::optional<WallTime> ParseRFC3339Seconds(std::string_view text);
// "YYYY-MM-DDThh:mm:ssZ", the time truncated to whole seconds.
std::string FormatRFC3339Seconds(std::chrono::sys_seconds t);
std::string FormatRFC3339Seconds(WallTime t);

// RFC 3339: "YYYY-MM-DDThh:mm:ss" with a real calendar date, an optional
// fraction of one to nine digits after ".", then "Z" or a "+hh:mm"/"-hh:mm"
// offset (hh < 24, mm < 60).
std::optional<WallTime> ParseRFC3339(std::string_view text);
// "YYYY-MM-DDThh:mm:ss" in UTC, then "." and the fraction of the second
// without trailing zeros (neither when it is zero), then "Z".
std::string FormatRFC3339Nano(WallTime t);
// Millisecond precision, always three digits: "2026-12-14T14:43:26.999Z".
std::string FormatRFC3339Millis(WallTime t);

}  // namespace quorlet::base
