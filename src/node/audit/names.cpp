#include "node/audit/names.h"

#include "base/time.h"

namespace quorlet::node::audit {
namespace {

constexpr std::string_view kDaySuffix = ".jsonl";

}  // namespace

int Decimal(std::string_view digits) {
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsDate(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  const int year = Decimal(date.substr(0, 4));
  const int month = Decimal(date.substr(5, 2));
  const int day = Decimal(date.substr(8, 2));
  return year >= 0 && month >= 1 && month <= 12 && day >= 1 &&
         day <= base::DaysInMonth(year, month);
}

bool IsTempName(std::string_view name) {
  return name.starts_with('.') && name.ends_with(".tmp");
}

bool LooksLikeDayFile(std::string_view name) {
  return name.size() == 16 && name.ends_with(kDaySuffix);
}

bool IsDayFileName(std::string_view name) {
  return LooksLikeDayFile(name) && IsDate(name.substr(0, 10));
}

std::string DayFileName(base::WallTime t) {
  return base::FormatRFC3339Seconds(t).substr(0, 10) + std::string(kDaySuffix);
}

}  // namespace quorlet::node::audit
