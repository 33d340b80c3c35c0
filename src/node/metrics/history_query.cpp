/*
 * Answers a history query from the stored day files: it checks the query, reads each day the range
 * touches, keeps the points inside the range, thins them by step and cuts the answer to the byte
 * limit. One unreadable day fails the whole query.
 */
#include <string>

#include "base/format.h"
#include "node/metrics/codes.h"
#include "node/metrics/file_date.h"
#include "node/metrics/storage.h"
#include "trust/code.h"

namespace quorlet::node::metrics {

base::Result<HistoryResult> Storage::QueryHistory(const base::Context& ctx,
                                                  const HistoryQuery& query) {
  const int64_t from = query.from, to = query.to, step = query.step;
  // The difference is taken unsigned because to - from can exceed int64. Once it is known to be at
  // most kMaxHistoryRange, the signed subtraction below cannot overflow.
  if (to < from || step <= 0 ||
      static_cast<uint64_t>(to) - static_cast<uint64_t>(from) >
          static_cast<uint64_t>(kMaxHistoryRange)) {
    return base::Fail(kErrMetricsInvalidRange.Err());
  }
  if ((to - from) / step + 1 > kMaxHistoryPoints) return base::Fail(kErrMetricsRangeTooLarge.Err());

  std::vector<Point> points;
  for (int64_t day = DayNumber(from); day <= DayNumber(to); ++day) {
    // Days outside the years 0000 to 9999 have no file.
    std::optional<std::string> name = DayName(day);
    if (!name) continue;
    auto stored = ReadDay(ctx, *name);
    if (!stored) {
      return base::Fail(base::Errorf("%w: failed to read day %s: %w", trust::kTrustStorage.Err(),
                                     *name, stored.error()));
    }
    for (Point& p : *stored) {
      if (p.ts >= from && p.ts <= to) points.push_back(std::move(p));
    }
  }
  if (points.empty()) return HistoryResult{};
  return EnforceResponseByteLimit(DownsamplePoints(std::move(points), from, to, step), false);
}

}  // namespace quorlet::node::metrics
