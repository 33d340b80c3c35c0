// History answers: the query record, the answer and its bounds (at most
// one point per step window, at most 64,000 bytes encoded).
#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "node/metrics/point.h"

namespace quorlet::node::metrics {

inline constexpr int64_t kMaxHistoryRange = 7 * 86'400;  // seconds
inline constexpr int64_t kMaxHistoryPoints = 500;
inline constexpr int64_t kDefaultHistoryStep = 60;  // the recording interval
inline constexpr size_t kMaxHistoryResponseBytes = 64'000;

struct HistoryQuery {
  int64_t from = 0;  // Unix seconds, both ends included
  int64_t to = 0;
  int64_t step = 0;  // seconds

  friend bool operator==(const HistoryQuery&, const HistoryQuery&) = default;
};

struct HistoryResult {
  std::vector<Point> points;
  bool truncated = false;

  friend bool operator==(const HistoryResult&, const HistoryResult&) = default;
};

// {"points": [...]}, with "truncated": true as a second pair when set.
base::Bytes EncodeHistoryResult(const std::vector<Point>& points, size_t count, bool truncated);
inline base::Bytes EncodeHistoryResult(const HistoryResult& r) {
  return EncodeHistoryResult(r.points, r.points.size(), r.truncated);
}

// The earliest point of each window [from + k*step, from + (k+1)*step)
// up to `to`; the points unchanged when step <= 60. Points ascend by TS.
std::vector<Point> DownsamplePoints(std::vector<Point> points, int64_t from, int64_t to,
                                    int64_t step);

// The points, or their longest prefix whose answer fits in 64,000 bytes,
// marked truncated.
HistoryResult EnforceResponseByteLimit(std::vector<Point> points, bool truncated);

}  // namespace quorlet::node::metrics
