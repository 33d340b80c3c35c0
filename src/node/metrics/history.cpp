/*
 * Thins points to one per step window, and trims an answer to its size limit by encoding it and
 * measuring the result. The encoder is shared, so the size checked is the size of the answer as
 * written.
 */
#include "node/metrics/history.h"

#include "node/metrics/cbor_writer.h"

namespace quorlet::node::metrics {

base::Bytes EncodeHistoryResult(const std::vector<Point>& points, size_t count, bool truncated) {
  CborWriter w;
  // The pair count must agree with the optional pair written below.
  w.MapHead(truncated ? 2 : 1);
  w.Text("points");
  w.ArrayHead(count);
  for (size_t i = 0; i < count; ++i) WritePoint(w, points[i]);
  if (truncated) {
    w.Text("truncated");
    w.Bool(true);
  }
  return w.Take();
}

std::vector<Point> DownsamplePoints(std::vector<Point> points, int64_t from, int64_t to,
                                    int64_t step) {
  // This also keeps a zero or negative step from reaching the loop, which would never advance.
  if (step <= 60) return points;
  std::vector<Point> out;
  size_t i = 0;
  // Window bounds in 128 bits: near the ends of the 64-bit range they pass it.
  for (__int128 start = from; start <= to && i < points.size(); start += step) {
    const __int128 end = start + step;
    while (i < points.size() && points[i].ts < start) ++i;
    // With from 0 and step 300, points at 60, 120 and 360 give 60 and 360; 120 is skipped once the
    // window starts at 300.
    if (i < points.size() && points[i].ts < end) {
      out.push_back(std::move(points[i]));
      ++i;
    }
  }
  return out;
}

HistoryResult EnforceResponseByteLimit(std::vector<Point> points, bool truncated) {
  if (EncodeHistoryResult(points, points.size(), truncated).size() <= kMaxHistoryResponseBytes) {
    return HistoryResult{std::move(points), truncated};
  }
  // Binary search for the longest prefix that fits, marked truncated.
  int64_t lo = 0, hi = static_cast<int64_t>(points.size()), best = 0;
  // Works because the encoded size grows with the number of points. Probes encode with the
  // truncated mark, whose own bytes count toward the limit.
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (EncodeHistoryResult(points, static_cast<size_t>(mid), true).size() >
        kMaxHistoryResponseBytes) {
      hi = mid - 1;
    } else {
      best = mid;
      lo = mid + 1;
    }
  }
  points.resize(static_cast<size_t>(best));
  return HistoryResult{std::move(points), true};
}

}  // namespace quorlet::node::metrics
