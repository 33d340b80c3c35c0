/*
 * Converts between RFC 3339 text, seconds since the epoch and WallTime. Parsing reads fixed digit
 * positions, checks the calendar, turns the date into days and then applies any fraction and
 * offset; formatting floors the time to whole seconds and splits those back into days and time of
 * day. Text is checked against the range of WallTime before a WallTime is built from it, because
 * seconds are multiplied into nanoseconds there. Divisions that may see dates before 1970 round
 * down, which keeps the remainders non-negative.
 */
#include "base/time.h"

#include <cstdint>
#include <cstdio>

namespace quorlet::base {
namespace {

// C++ division truncates towards zero, so the quotient is lowered when a remainder is left and the
// signs differ: -1 / 86400 is 0, but the day wanted is -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Takes digits only, so a sign or space fails, and leaves out untouched on failure. Callers pass
// at most nine digits, which cannot overflow v.
bool Digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Reads "YYYY-MM-DDThh:mm:ss" at the start of text into seconds since the epoch.
std::optional<int64_t> ParseDateTime(std::string_view s) {
  int64_t y, mo, d, h, mi, se;
  if (s.size() < 19 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) ||
      s[7] != '-' || !Digits(s, 8, 2, d) || s[10] != 'T' || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // The month is tested before DaysInMonth uses it as an array index.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, static_cast<int>(mo)) || h > 23 ||
      mi > 59 || se > 59) {
    return std::nullopt;
  }
  return DaysFromCivil(y, static_cast<int>(mo), static_cast<int>(d)) * 86400 + h * 3600 +
         mi * 60 + se;
}

// WallTime counts nanoseconds in 64 bits (years 1678 to 2261); a time it
// cannot hold, with a day of offset to spare, is no WallTime at all.
bool WithinWallTime(int64_t secs) {
  // This gives 9223285636 seconds. The spare day covers the largest offset, 23:59 or 86340
  // seconds, plus a fraction below one second, so ParseRFC3339 can apply both after this check.
  constexpr int64_t kLimit = INT64_MAX / 1'000'000'000 - 86400;
  return secs >= -kLimit && secs <= kLimit;
}

std::string FormatSeconds(int64_t secs) {
  int64_t days = FloorDiv(secs, 86400);
  // Never negative, as days was rounded down: for secs = -1, days is -1 and rem is 86399, which
  // prints as 23:59:59 on 1969-12-31.
  int64_t rem = secs - days * 86400;
  CivilDate c = CivilFromDays(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
                static_cast<int>(rem % 60));
  return buf;
}

// whole must be t rounded down. Half a second before the epoch has whole = -1 and gives 500000000,
// not a negative fraction.
int64_t SubsecondNanos(WallTime t, int64_t whole) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns - whole * 1'000'000'000;
}

}  // namespace

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

// Howard Hinnant's days_from_civil, in 64 bits.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, which puts the leap day last: January and February belong to the
  // year before.
  y -= m <= 2;
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  // Days since March 1. The fraction yields the lengths of the months before m: April is month 1,
  // and (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(int64_t z) {
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999 gives year 399, where the plain division would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 10 and 11 of the March-based year are January and February, which belong to the next
  // civil year.
  return {y + (m <= 2), m, d};
}

int64_t UnixSeconds(WallTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

int64_t UnixMillis(WallTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

WallTime FromUnixSeconds(int64_t s) { return WallTime(std::chrono::seconds(s)); }

WallTime FromUnixMillis(int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

std::optional<std::chrono::sys_seconds> ParseRFC3339Whole(std::string_view text) {
  if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
  auto secs = ParseDateTime(text);
  if (!secs) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(*secs));
}

std::optional<WallTime> ParseRFC3339Seconds(std::string_view text) {
  auto t = ParseRFC3339Whole(text);
  // Whole seconds can hold year 9999 but WallTime cannot, so the range is tested before the
  // conversion.
  if (!t || !WithinWallTime(t->time_since_epoch().count())) return std::nullopt;
  return FromUnixSeconds(t->time_since_epoch().count());
}

std::string FormatRFC3339Seconds(std::chrono::sys_seconds t) {
  return FormatSeconds(t.time_since_epoch().count()) + "Z";
}

std::string FormatRFC3339Seconds(WallTime t) {
  return FormatRFC3339Seconds(std::chrono::floor<std::chrono::seconds>(t));
}

std::optional<WallTime> ParseRFC3339(std::string_view text) {
  auto secs = ParseDateTime(text);
  if (!secs || !WithinWallTime(*secs)) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return std::nullopt;
    int64_t frac = 0;
    // The result can be ignored: the scan above has already accepted these characters as digits.
    Digits(text, start, n, frac);
    // Scales to nanoseconds: ".5" is read as 5 and padded eight times to 500000000.
    for (size_t i = n; i < 9; ++i) frac *= 10;
    nanos = frac;
  }
  if (pos >= text.size()) return std::nullopt;
  int64_t offset = 0;
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int64_t oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // Local time is ahead of UTC for a positive offset, so 16:43 at +02:00 becomes 14:43.
  return FromUnixSeconds(*secs - offset) + std::chrono::nanoseconds(nanos);
}

std::string FormatRFC3339Nano(WallTime t) {
  int64_t whole = UnixSeconds(t);
  int64_t ns = SubsecondNanos(t, whole);
  std::string out = FormatSeconds(whole);
  // A non-zero fraction has a non-zero digit, so the trimming below stops before it reaches the
  // point.
  if (ns != 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

std::string FormatRFC3339Millis(WallTime t) {
  int64_t whole = UnixSeconds(t);
  // Truncates, so 0.9999 seconds prints as .999 and never carries into the next second.
  int64_t ms = SubsecondNanos(t, whole) / 1'000'000;
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms));
  return FormatSeconds(whole) + buf + "Z";
}

}  // namespace quorlet::base
