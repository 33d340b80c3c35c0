/*
 * Tests the history query from parameter parsing through downsampling, the byte limit and encoding
 * to reading day files through Storage. Many tests are tables of cases checked by one loop. The
 * pure functions run on points built in memory, while the storage tests first write
 * length-prefixed records into a temporary directory and then query it. The helpers that build
 * those files must therefore agree with the format that Storage reads.
 */
#include "node/metrics/history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "base/codec.h"
#include "node/metrics/codes.h"
#include "node/metrics/file_date.h"
#include "node/metrics/history_params.h"
#include "node/metrics/storage.h"
#include "base/testing/temp_dir.h"
#include "node/metrics/testing/files.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

using testing::At;
using testing::Times;
using base::testing::TempDir;
using testing::WriteBytes;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Param Map(Param::Map m) { return Param::MakeMap(std::move(m)); }
Param I(int64_t v) { return Param::Signed(v); }
Param Text(const char* s) { return Param::Text(s); }

Point PointAtSecs(int64_t ts) {
  Point p;
  p.ts = ts;
  p.mem_total = 1;
  return p;
}

// The full text is compared as well as the code, which tells apart refusals that share a code,
// such as a missing 'from' and a missing 'to'.
TEST(ParseHistoryParamsTest, Refusals) {
  struct Case {
    const char* name;
    Param params;
    std::string want;
    base::Error code;
  };
  // The unknown field case also has an unreadable 'from', so it shows that field names are checked
  // before times are parsed. The 501-point cases are one past the limit: 604800 / 1209 is 500 in
  // integer division, plus 1 for the first point, and 30000 / 60 + 1 gives the same. The float
  // 1e19 is whole but lies past int64, and is refused like a fraction. The widest range, kMax -
  // kMin, is 2^64 - 1 seconds and fits only an unsigned value.
  const Case cases[] = {
      {"no params", Param(), "err.metrics_invalid_range: missing params", kErrMetricsInvalidRange},
      {"a list", Param::MakeList({I(1)}), "err.metrics_invalid_range: params must be an object",
       kErrMetricsInvalidRange},
      {"unknown field before from and to",
       Map({{"from", Text("x")}, {"limit", I(5)}, {"to", I(1)}}),
       "trust_state: unknown field \"limit\"", trust::kTrustState},
      {"no from", Map({{"to", I(1)}}), "err.metrics_invalid_range: missing 'from'",
       kErrMetricsInvalidRange},
      {"no to", Map({{"from", I(1)}}), "err.metrics_invalid_range: missing 'to'",
       kErrMetricsInvalidRange},
      {"bare date", Map({{"from", Text("2026-03-10")}, {"to", I(1)}}),
       "err.metrics_invalid_range: invalid time format 2026-03-10", kErrMetricsInvalidRange},
      {"to not a time", Map({{"from", I(1)}, {"to", Param::Bool(true)}}),
       "err.metrics_invalid_range: unsupported timestamp type bool", kErrMetricsInvalidRange},
      {"step overflow", Map({{"from", I(0)}, {"to", I(60)}, {"step", Param::Unsigned(1ull << 63)}}),
       "err.metrics_invalid_step: step overflow", kErrMetricsInvalidStep},
      {"fractional step", Map({{"from", I(0)}, {"to", I(60)}, {"step", Param::Float(60.5)}}),
       "err.metrics_invalid_step: fractional step", kErrMetricsInvalidStep},
      {"NaN step", Map({{"from", I(0)}, {"to", I(60)}, {"step", Param::Float(NAN)}}),
       "err.metrics_invalid_step: fractional step", kErrMetricsInvalidStep},
      {"huge float step", Map({{"from", I(0)}, {"to", I(60)}, {"step", Param::Float(1e19)}}),
       "err.metrics_invalid_step: fractional step", kErrMetricsInvalidStep},
      {"text step", Map({{"from", I(0)}, {"to", I(60)}, {"step", Text("60")}}),
       "err.metrics_invalid_step: unsupported step type string", kErrMetricsInvalidStep},
      {"null step", Map({{"from", I(0)}, {"to", I(60)}, {"step", Param()}}),
       "err.metrics_invalid_step: unsupported step type null", kErrMetricsInvalidStep},
      {"zero step", Map({{"from", I(0)}, {"to", I(60)}, {"step", I(0)}}),
       "err.metrics_invalid_step: step must be positive (got 0)", kErrMetricsInvalidStep},
      {"negative step", Map({{"from", I(0)}, {"to", I(60)}, {"step", I(-5)}}),
       "err.metrics_invalid_step: step must be positive (got -5)", kErrMetricsInvalidStep},
      {"backwards", Map({{"from", I(10)}, {"to", I(5)}}),
       "err.metrics_invalid_range: 'from' (10) is after 'to' (5)", kErrMetricsInvalidRange},
      {"one second over 7 days", Map({{"from", I(0)}, {"to", I(604'801)}, {"step", I(3600)}}),
       "err.metrics_range_exceeded: range (604801 s) exceeds 7 days (604800 s)",
       kErrMetricsRangeExceeded},
      {"range past 64 bits", Map({{"from", I(kMin)}, {"to", I(kMax)}}),
       "err.metrics_range_exceeded: range (18446744073709551615 s) exceeds 7 days (604800 s)",
       kErrMetricsRangeExceeded},
      {"501 points", Map({{"from", I(0)}, {"to", I(604'800)}, {"step", I(1209)}}),
       "err.metrics_range_too_large: query would return ~501 points, exceeding maximum of 500",
       kErrMetricsRangeTooLarge},
      {"501 points at the default step", Map({{"from", I(0)}, {"to", I(30'000)}}),
       "err.metrics_range_too_large: query would return ~501 points, exceeding maximum of 500",
       kErrMetricsRangeTooLarge},
  };
  for (const Case& c : cases) {
    auto got = ParseHistoryParams(c.params);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    EXPECT_TRUE(base::Is(got.error(), c.code)) << c.name;
  }
}

TEST(ParseHistoryParamsTest, Accepted) {
  struct Case {
    const char* name;
    Param params;
    HistoryQuery want;
  };
  // These sit just inside the limits that Refusals crosses: 29940 / 60 + 1 and 604800 / 1210 + 1
  // both come to 500 points. A query without a step gets 60.
  const Case cases[] = {
      {"default step", Map({{"from", I(0)}, {"to", I(29'940)}}), {0, 29'940, 60}},
      {"float step", Map({{"from", I(0)}, {"to", I(600)}, {"step", Param::Float(60.0)}}),
       {0, 600, 60}},
      {"unsigned step", Map({{"from", I(0)}, {"to", I(600)}, {"step", Param::Unsigned(120)}}),
       {0, 600, 120}},
      {"7 days", Map({{"from", I(0)}, {"to", I(604'800)}, {"step", I(1210)}}), {0, 604'800, 1210}},
      {"from equals to", Map({{"from", I(77)}, {"to", I(77)}}), {77, 77, 60}},
      {"at the top of the range",
       Map({{"from", I(kMax - 100)}, {"to", I(kMax)}, {"step", I(60)}}), {kMax - 100, kMax, 60}},
  };
  for (const Case& c : cases) {
    auto got = ParseHistoryParams(c.params);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseTimestampTest, Kinds) {
  // This is 03:00 UTC, which is 12:00 at +09:00 and 21:30 of the day before at -05:30, so the
  // texts below that use it must give the same number.
  const int64_t noon_utc = base::UnixSeconds(At(2026, 3, 10, 3));
  struct Case {
    const char* name;
    Param value;
    int64_t want;
  };
  // The first and last years are checked against DaysFromCivil times 86400 seconds a day. The
  // fraction .999 is dropped, not rounded to the next second.
  const Case cases[] = {
      {"signed", I(-42), -42},
      {"unsigned", Param::Unsigned(kMax), kMax},
      {"decimal text", Param::DecimalNumber("-1700000000"), -1'700'000'000},
      {"whole float", Param::Float(1'700'000'000.0), 1'700'000'000},
      {"zone offset", Text("2026-03-10T12:00:00+09:00"), noon_utc},
      {"fraction rounds down", Text("2026-03-10T03:00:00.999Z"), noon_utc},
      {"negative offset", Text("2026-03-09T21:30:00-05:30"), noon_utc},
      {"year 1", Text("0001-01-01T00:00:00Z"), base::DaysFromCivil(1, 1, 1) * 86400},
      {"year 0 before its end", Text("0000-12-31T23:59:59Z"),
       base::DaysFromCivil(0, 12, 31) * 86400 + 86399},
      {"year 9999", Text("9999-12-31T23:59:59Z"), base::DaysFromCivil(9999, 12, 31) * 86400 + 86399},
      {"leap day of 2400", Text("2400-02-29T00:00:00Z"), base::DaysFromCivil(2400, 2, 29) * 86400},
  };
  for (const Case& c : cases) {
    auto got = ParseTimestamp(&c.value);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // Here want holds only the text after the shared code. 9.3e18 is just past the largest int64,
  // about 9.22e18, and 2100 is no leap year because it divides by 100 but not by 400.
  const struct {
    const char* name;
    Param value;
    std::string want;
  } refusals[] = {
      {"unsigned overflow", Param::Unsigned(1ull << 63), "timestamp overflow"},
      {"decimal fraction", Param::DecimalNumber("1.5"), "parse \"1.5\": invalid syntax"},
      {"decimal overflow", Param::DecimalNumber("9223372036854775808"),
       "parse \"9223372036854775808\": value out of range"},
      {"fractional float", Param::Float(1.5), "fractional timestamp"},
      {"float past the range", Param::Float(9.3e18), "fractional timestamp"},
      {"lower-case t", Text("2026-03-10t12:00:00Z"), "invalid time format 2026-03-10t12:00:00Z"},
      {"no zone", Text("2026-03-10T12:00:00"), "invalid time format 2026-03-10T12:00:00"},
      {"not a leap year", Text("2100-02-29T00:00:00Z"), "invalid time format 2100-02-29T00:00:00Z"},
      {"bytes", Param::ByteString({1}), "unsupported timestamp type bytes"},
      {"null", Param(), "unsupported timestamp type null"},
  };
  for (const auto& c : refusals) {
    auto got = ParseTimestamp(&c.value);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Text(), "err.metrics_invalid_range: " + c.want) << c.name;
    EXPECT_TRUE(kErrMetricsInvalidRange.Matches(got.error())) << c.name;
  }
  // A null pointer stands for an absent value and must be refused just like a Param that holds
  // null.
  auto absent = ParseTimestamp(nullptr);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text(), "err.metrics_invalid_range: unsupported timestamp type null");
}

TEST(HistoryResultTest, Encoding) {
  EXPECT_EQ(base::EncodeHex(EncodeHistoryResult(HistoryResult{})),
            "a166706f696e747380");
  HistoryResult truncated{{PointAtSecs(1)}, true};
  base::Bytes enc = EncodeHistoryResult(truncated);
  const std::string hex = base::EncodeHex(enc);
  // Only the first 9 and the last 11 bytes are compared, because the encoded point lies between
  // them; two hex digits make one byte.
  EXPECT_EQ(hex.substr(0, 18), "a266706f696e747381");
  EXPECT_EQ(hex.substr(hex.size() - 22), "697472756e6361746564f5");
}

TEST(DownsamplePointsTest, Windows) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;
    int64_t from, to, step;
    std::vector<int64_t> want;
  };
  // A point falls in window (ts - from) / step, and the first point of a window is kept. With from
  // 10 and step 100, the time 9 is before the range, 10 and 109 share window 0, and 110 opens
  // window 1. With to 300, the point at 300 is alone in its window and survives beside 290. Near
  // kMax the second window would end past int64, so code that computed that end directly would
  // overflow.
  const Case cases[] = {
      {"step 60 keeps every point", {0, 10, 20, 60}, 0, 100, 60, {0, 10, 20, 60}},
      {"earliest of each window", {0, 30, 61, 90, 130}, 0, 200, 61, {0, 61, 130}},
      {"empty windows give nothing", {5, 400}, 0, 500, 100, {5, 400}},
      {"windows start at from", {9, 10, 109, 110}, 10, 300, 100, {10, 110}},
      {"last window starts at to", {290, 299, 300}, 0, 300, 100, {290, 300}},
      {"near the top of the range", {kMax - 50, kMax - 1}, kMax - 100, kMax, 61,
       {kMax - 50, kMax - 1}},
      {"near the bottom of the range", {kMin, kMin + 1, kMin + 70}, kMin, kMin + 100, 61,
       {kMin, kMin + 70}},
  };
  for (const Case& c : cases) {
    std::vector<Point> points;
    for (int64_t t : c.times) points.push_back(PointAtSecs(t));
    EXPECT_EQ(Times(DownsamplePoints(points, c.from, c.to, c.step)), c.want) << c.name;
  }
}

// Points whose answer encodes to exactly `bytes`, by the length of the
// last point's mount text.
std::vector<Point> PointsOfSize(size_t count, size_t bytes) {
  std::vector<Point> points;
  for (size_t i = 0; i < count; ++i) {
    Point p = PointAtSecs(static_cast<int64_t>(i) * 60);
    p.disk = {DiskPoint{"", 1, 2}};
    points.push_back(p);
  }
  // This is the size with an empty mount on the last point. The count must be at least 1, since
  // back() is called on the list below.
  const size_t base = EncodeHistoryResult(points, count, false).size();
  // The loop below subtracts base + 4 from bytes in unsigned arithmetic, which would wrap if bytes
  // were smaller.
  EXPECT_LT(base + 8, bytes);
  // The text head grows with the length, by up to 4 bytes.
  for (size_t len = bytes - base - 4; len <= bytes - base; ++len) {
    points.back().disk[0].mount = std::string(len, 'm');
    if (EncodeHistoryResult(points, count, false).size() == bytes) return points;
  }
  // Some sizes cannot be reached because the head grows in jumps: 255 letters add 256 bytes and
  // 256 letters add 258, so 257 is skipped.
  ADD_FAILURE() << "no mount length gives " << bytes << " bytes";
  return points;
}

TEST(EnforceResponseByteLimitTest, Bounds) {
  std::vector<Point> exact = PointsOfSize(400, kMaxHistoryResponseBytes);
  HistoryResult fits = EnforceResponseByteLimit(exact, false);
  EXPECT_FALSE(fits.truncated);
  EXPECT_EQ(fits.points.size(), 400u);

  std::vector<Point> over = PointsOfSize(400, kMaxHistoryResponseBytes + 1);
  HistoryResult cut = EnforceResponseByteLimit(over, false);
  EXPECT_TRUE(cut.truncated);
  ASSERT_LT(cut.points.size(), 400u);
  ASSERT_GT(cut.points.size(), 0u);
  EXPECT_EQ(cut.points.back(), over[cut.points.size() - 1]);
  EXPECT_LE(EncodeHistoryResult(cut).size(), kMaxHistoryResponseBytes);
  // One more point would pass the limit, so the cut keeps as many as fit. The flag is passed as
  // true because it takes up bytes too.
  EXPECT_GT(EncodeHistoryResult(over, cut.points.size() + 1, true).size(),
            kMaxHistoryResponseBytes);

  // A flag already set by the caller stays set even when nothing has to be cut.
  HistoryResult kept_flag = EnforceResponseByteLimit({PointAtSecs(1)}, true);
  EXPECT_TRUE(kept_flag.truncated);
  EXPECT_EQ(kept_flag.points.size(), 1u);

  Point huge = PointAtSecs(1);
  huge.disk = {DiskPoint{std::string(70'000, 'x'), 1, 2}};
  HistoryResult none = EnforceResponseByteLimit({huge}, false);
  EXPECT_TRUE(none.truncated);
  EXPECT_TRUE(none.points.empty());
}

// Adds the record of p to the content of its day file.
void AddRecord(std::map<std::string, base::Bytes>& files, const Point& p) {
  base::Bytes& file = files[DayOf(base::FromUnixSeconds(p.ts)) + ".cbor"];
  const base::Bytes enc = EncodePoint(p);
  const uint32_t n = static_cast<uint32_t>(enc.size());
  // A record is its length in 4 bytes, highest byte first, and then the encoding; a length of 300
  // is written as 0, 0, 1, 44.
  for (int i = 3; i >= 0; --i) file.push_back(static_cast<uint8_t>(n >> (8 * i)));
  file.insert(file.end(), enc.begin(), enc.end());
}

// Fills a temporary directory with 121 points: 60 in the file of 2026-03-09 and 61, from 00:00 to
// 01:00, in that of 2026-03-10. The files are written after the store is opened, so a query has to
// find files that were not there at opening.
class QueryHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::move(OpenStorage(dir_.Path()).value());
    // A point a minute from 2026-03-09 23:00 to 2026-03-10 01:00.
    start_ = base::UnixSeconds(At(2026, 3, 9, 23));
    std::map<std::string, base::Bytes> files;
    for (int64_t t = start_; t <= start_ + 7200; t += 60) AddRecord(files, PointAtSecs(t));
    for (const auto& [name, content] : files) WriteBytes(dir_.Join(name), content);
  }
  base::Result<HistoryResult> Query(int64_t from, int64_t to, int64_t step) {
    return store_->QueryHistory(base::Context(), HistoryQuery{from, to, step});
  }

  TempDir dir_;
  std::unique_ptr<Storage> store_;
  int64_t start_ = 0;
};

TEST_F(QueryHistoryTest, RangesAndSteps) {
  struct Case {
    const char* name;
    int64_t from, to, step;
    size_t want_count;
    int64_t want_first, want_last;
  };
  // The inner range holds the points at offsets 60 to 600, which makes 10. At step 61 there are
  // 7200 / 61 + 1 = 119 windows, each with a point. The points at offsets 60 and 3720 are dropped
  // because each shares a window with an earlier one.
  const Case cases[] = {
      {"every point across midnight", start_, start_ + 7200, 60, 121, start_, start_ + 7200},
      {"inner range", start_ + 30, start_ + 630, 60, 10, start_ + 60, start_ + 600},
      {"one point per window", start_, start_ + 7200, 600, 13, start_, start_ + 7200},
      {"step 61", start_, start_ + 7200, 61, 119, start_, start_ + 7200},
      {"from equals to", start_ + 3600, start_ + 3600, 60, 1, start_ + 3600, start_ + 3600},
  };
  for (const Case& c : cases) {
    auto got = Query(c.from, c.to, c.step);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_FALSE(got->truncated) << c.name;
    ASSERT_EQ(got->points.size(), c.want_count) << c.name;
    EXPECT_EQ(got->points.front().ts, c.want_first) << c.name;
    EXPECT_EQ(got->points.back().ts, c.want_last) << c.name;
    // Rounding the earlier offset down to a multiple of the step and adding the step gives the
    // start of the next window. For offset 3660 at step 61 that is 3721, and the next point must
    // not come before it.
    for (size_t i = 1; i < got->points.size(); ++i) {
      // At most one point in each window of the step.
      EXPECT_GE(got->points[i].ts - c.from, (got->points[i - 1].ts - c.from) / c.step * c.step + c.step)
          << c.name;
    }
  }
}

TEST_F(QueryHistoryTest, EmptyAndExtremeRanges) {
  // Days in the years 10000 and -1 have no name, so QueryHistory skips them rather than failing.
  // The year 10000 case starts an hour earlier and so also covers a day that has a name but no
  // file.
  const int64_t year_10000 = base::DaysFromCivil(10000, 1, 1) * 86400;
  const int64_t year_minus_1 = base::DaysFromCivil(-1, 12, 31) * 86400;
  const struct {
    const char* name;
    int64_t from, to;
  } cases[] = {
      {"no day file", start_ + 86400 * 3, start_ + 86400 * 4},
      {"top of the range", kMax - 604'800, kMax},
      {"bottom of the range", kMin, kMin + 604'800},
      {"year 10000", year_10000 - 3600, year_10000 + 3600},
      {"before year 0", year_minus_1, year_minus_1 + 3600},
  };
  for (const auto& c : cases) {
    auto got = Query(c.from, c.to, 3600);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
    EXPECT_TRUE(got->points.empty()) << c.name;
    EXPECT_FALSE(got->truncated) << c.name;
  }
}

TEST_F(QueryHistoryTest, BareCodes) {
  // QueryHistory checks the query itself and answers with the bare code, without detail. A range
  // over 7 days gives kErrMetricsInvalidRange here, where ParseHistoryParams gives
  // kErrMetricsRangeExceeded.
  const struct {
    int64_t from, to, step;
    const Code* code;
  } cases[] = {
      {10, 5, 60, &kErrMetricsInvalidRange},
      {0, 60, 0, &kErrMetricsInvalidRange},
      {0, 604'801, 3600, &kErrMetricsInvalidRange},
      {kMin, kMax, 60, &kErrMetricsInvalidRange},
      {0, 30'000, 60, &kErrMetricsRangeTooLarge},
  };
  for (const auto& c : cases) {
    auto got = Query(c.from, c.to, c.step);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.code->Value());
  }
}

TEST_F(QueryHistoryTest, DamagedDayFailsTheQuery) {
  // The length promises 100 bytes but only 3 follow, so the record is cut short.
  WriteBytes(dir_.Join("2026-03-12.cbor"), {0, 0, 0, 100, 1, 2, 3});
  const int64_t day = base::UnixSeconds(At(2026, 3, 12));
  auto got = Query(day - 3600, day + 3600, 60);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text().rfind("trust_storage: failed to read day 2026-03-12: ", 0), 0u)
      << got.error().Text();
  EXPECT_TRUE(trust::kTrustStorage.Matches(got.error()));
  // Ranges that stop short of that day still answer.
  EXPECT_TRUE(Query(day - 3600, day - 1, 60));
}

TEST_F(QueryHistoryTest, CancelledQuery) {
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  auto got = store_->QueryHistory(ctx, HistoryQuery{start_, start_ + 60, 60});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text().rfind("trust_storage: failed to read day 2026-03-09: ", 0), 0u);
  // QueryHistory only passes the context on to ReadDay, so a cancellation comes back as a failed
  // day. Its error string has two %w, which keeps both the storage code and kCanceled findable in
  // the result.
  EXPECT_TRUE(base::Is(got.error(), base::kCanceled));
}

TEST_F(QueryHistoryTest, LargeAnswerIsTruncated) {
  TempDir dir;
  auto store = std::move(OpenStorage(dir.Path()).value());
  // 300 points a minute apart from midnight stay in one day file and under the point limit, so
  // only the byte limit can shorten the answer. The mounts alone come to 90000 bytes.
  const int64_t t0 = base::UnixSeconds(At(2026, 3, 10));
  std::map<std::string, base::Bytes> files;
  for (int i = 0; i < 300; ++i) {
    Point p = PointAtSecs(t0 + i * 60);
    p.disk = {DiskPoint{std::string(300, 'm'), 1, 2}};
    AddRecord(files, p);
  }
  for (const auto& [name, content] : files) WriteBytes(dir.Join(name), content);
  auto got = store->QueryHistory(base::Context(), HistoryQuery{t0, t0 + 299 * 60, 60});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->truncated);
  EXPECT_LT(got->points.size(), 300u);
  EXPECT_LE(EncodeHistoryResult(*got).size(), kMaxHistoryResponseBytes);
  EXPECT_EQ(got->points.front().ts, t0);
}

}  // namespace
}  // namespace quorlet::node::metrics
