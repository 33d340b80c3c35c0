/*
 * Tells the names in the audit directory apart by their text alone and builds the day file name
 * for a time.
 */
#include "node/audit/names.h"

#include "base/time.h"

namespace quorlet::node::audit {
namespace {

constexpr std::string_view kDaySuffix = ".jsonl";

bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects text that Digits has passed; at most four digits come here, so the sum cannot overflow.
int Number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

bool IsTempName(std::string_view name) {
  return name.starts_with('.') && name.ends_with(".tmp");
}

bool LooksLikeDayFile(std::string_view name) {
  return name.size() == 16 && name.ends_with(kDaySuffix);
}

bool IsDayFileName(std::string_view name) {
  if (!LooksLikeDayFile(name)) return false;
  std::string_view date = name.substr(0, 10);
  // Sixteen characters less the six of the suffix leave ten, so these fixed positions are in
  // range.
  if (date[4] != '-' || date[7] != '-' || !Digits(date.substr(0, 4)) ||
      !Digits(date.substr(5, 2)) || !Digits(date.substr(8, 2))) {
    return false;
  }
  int year = Number(date.substr(0, 4));
  int month = Number(date.substr(5, 2));
  int day = Number(date.substr(8, 2));
  // The month is checked first, so DaysInMonth is asked only about months 1 to 12.
  return month >= 1 && month <= 12 && day >= 1 && day <= base::DaysInMonth(year, month);
}

std::string DayFileName(base::WallTime t) {
  return base::FormatRFC3339Seconds(t).substr(0, 10) + std::string(kDaySuffix);
}

}  // namespace quorlet::node::audit
