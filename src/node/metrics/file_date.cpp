/*
 * Converts between Unix times, day numbers and the dates in day file names. Names are parsed
 * strictly, so a returned date has the same fixed-width form that DayName writes, and such dates
 * sort as text in calendar order.
 */
#include "node/metrics/file_date.h"

#include <cstdio>

#include "base/time.h"

namespace quorlet::node::metrics {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Accepts an empty text as 0 and does not check for overflow; callers pass fixed pieces of two or
// four characters.
bool Digits(std::string_view s, int& out) {
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

}  // namespace

int64_t DayNumber(int64_t secs) {
  int64_t q = secs / kSecondsPerDay;
  // Division rounds toward zero, so times before 1970 need a step down: -1 gives quotient 0 and
  // remainder -1, hence day -1.
  if (secs % kSecondsPerDay < 0) --q;
  return q;
}

std::optional<std::string> DayName(int64_t day) {
  const base::CivilDate c = base::CivilFromDays(day);
  if (c.year < 0 || c.year > 9999) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(c.year), c.month, c.day);
  return std::string(buf);
}

std::string DayOf(base::WallTime t) {
  // Wall times span only a few centuries around 1970, always within range.
  return DayName(DayNumber(base::UnixSeconds(t))).value_or("");
}

std::optional<std::string> ParseFileDate(std::string_view name) {
  if (name.ends_with(".cbor.zst")) {
    name.remove_suffix(9);
  } else if (name.ends_with(".cbor")) {
    name.remove_suffix(5);
  } else {
    return std::nullopt;
  }
  int year, month, day;
  // The length is tested first, which makes the indexing and the substr calls valid.
  if (name.size() != 10 || name[4] != '-' || name[7] != '-' || !Digits(name.substr(0, 4), year) ||
      !Digits(name.substr(5, 2), month) || !Digits(name.substr(8, 2), day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > base::DaysInMonth(year, month)) {
    return std::nullopt;
  }
  return std::string(name);
}

}  // namespace quorlet::node::metrics
