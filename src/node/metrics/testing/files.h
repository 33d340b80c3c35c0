// Helpers of the metrics tests: whole-file reads and writes, UTC times and
// the times of points.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/time.h"
#include "node/metrics/point.h"

namespace quorlet::node::metrics::testing {

// Keeps the order and any duplicates of the points, so tests can compare sequences directly.
inline std::vector<int64_t> Times(const std::vector<Point>& points) {
  std::vector<int64_t> out;
  for (const Point& p : points) out.push_back(p.ts);
  return out;
}

// A file that cannot be opened gives empty bytes, just as an empty file does; use Exists to tell
// them apart.
inline base::Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The parent directory must already exist, as opening the stream
// does not create it.
inline void WriteBytes(const std::string& path, const base::Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// The parts are simply added up, so At(1970, 1, 2, 1) is 86400 + 3600 = 90000 seconds, and h = 24
// gives the next midnight.
inline base::WallTime At(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return base::FromUnixSeconds(base::DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s);
}

}  // namespace quorlet::node::metrics::testing
