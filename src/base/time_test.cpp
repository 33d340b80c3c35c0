/*
 * Checks RFC 3339 parsing and formatting against fixed instants, and the civil date conversions by
 * round trip. The rejected texts each break the accepted form, the calendar or the range of
 * WallTime.
 */
#include "base/time.h"

#include <gtest/gtest.h>

namespace quorlet::base {
namespace {

TEST(RFC3339Seconds, StrictForm) {
  auto t = ParseRFC3339Seconds("2026-12-14T14:43:26Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(UnixSeconds(*t), 1797259406);
  // 999 milliseconds must be dropped, not rounded up to second 27.
  EXPECT_EQ(FormatRFC3339Seconds(*t + std::chrono::milliseconds(999)), "2026-12-14T14:43:26Z");
  const char* bad[] = {"2026-12-14T14:43:26.5Z", "2026-12-14T14:43:26+00:00",
                       "2026-12-14T14:43:26z",   "2023-02-29T00:00:00Z",
                       "2026-13-01T00:00:00Z",   "2026-12-14T24:00:00Z",
                       "2026-12-14T14:60:00Z",   "2026-12-14T14:43:60Z",
                       "2026-12-14 14:43:26Z",   " 2026-12-14T14:43:26Z",
                       "+026-12-14T14:43:26Z",   ""};
  for (const char* text : bad) EXPECT_FALSE(ParseRFC3339Seconds(text)) << text;
  EXPECT_TRUE(ParseRFC3339Seconds("2024-02-29T23:59:59Z"));
  // Beyond what a nanosecond WallTime holds.
  EXPECT_FALSE(ParseRFC3339Seconds("9999-12-31T23:59:59Z"));
  EXPECT_FALSE(ParseRFC3339Seconds("0001-01-01T00:00:00Z"));
  // The general parser applies the same range limit even with a fraction and an offset.
  EXPECT_FALSE(ParseRFC3339("2300-01-01T00:00:00.5+01:00"));
  EXPECT_TRUE(ParseRFC3339Seconds("2261-01-01T00:00:00Z"));
}

TEST(RFC3339, GoLayout) {
  auto t = ParseRFC3339("2026-12-14T16:43:26.5+02:00");
  ASSERT_TRUE(t);
  // The two-hour offset is subtracted, which gives the instant of the strict test plus 500
  // milliseconds.
  EXPECT_EQ(UnixMillis(*t), 1797259406500);
  EXPECT_EQ(FormatRFC3339Nano(*t), "2026-12-14T14:43:26.5Z");
  EXPECT_EQ(FormatRFC3339Millis(*t), "2026-12-14T14:43:26.500Z");
  EXPECT_FALSE(ParseRFC3339("2026-12-14T16:43:26."));
  EXPECT_FALSE(ParseRFC3339("2026-12-14T16:43:26.1234567890Z"));
  EXPECT_FALSE(ParseRFC3339("2026-12-14T16:43:26+0200"));
}

TEST(Civil, RoundTripAcrossEras) {
  // -719468 is 0000-03-01, the first day of an era, and 2932896 is 9999-12-31; the last value lies
  // far beyond four-digit years.
  for (int64_t days : {int64_t(-719468), int64_t(-1), int64_t(0), int64_t(20000),
                       int64_t(2932896), int64_t(1) << 40}) {
    CivilDate c = CivilFromDays(days);
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), days);
  }
  // A negative second must borrow from the previous day.
  EXPECT_EQ(FormatRFC3339Seconds(FromUnixSeconds(-1)), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace quorlet::base
