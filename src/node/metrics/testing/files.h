// Helpers of the metrics tests: whole-file reads and writes, and UTC times.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/time.h"

namespace quorlet::node::metrics::testing {

inline base::Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return base::Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const base::Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline base::WallTime At(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return base::FromUnixSeconds(base::DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s);
}

}  // namespace quorlet::node::metrics::testing
