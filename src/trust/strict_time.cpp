#include "trust/strict_time.h"

#include <charconv>

#include "base/time.h"
#include "trust/code.h"

namespace quorlet::trust {
namespace {

// WallTime counts nanoseconds in 64 bits, which holds the years 1678 to
// 2261 in full; converting a time outside them would overflow.
bool YearInRange(std::string_view text) {
  int year = 0;
  if (text.size() < 4) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + 4, year);
  return ec == std::errc() && end == text.data() + 4 && year >= 1678 && year <= 2261;
}

}  // namespace

base::Result<base::WallTime> ParseTime(std::string_view text) {
  if (!YearInRange(text)) return base::Fail(kTrustTime);
  auto t = base::ParseRFC3339Seconds(text);
  // Written back, the time must give the very same text.
  if (!t || base::FormatRFC3339Seconds(*t) != text) return base::Fail(kTrustTime);
  return *t;
}

}  // namespace quorlet::trust
