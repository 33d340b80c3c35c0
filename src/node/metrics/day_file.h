// The day-file format: records of a 4-byte big-endian length N
// (1 <= N <= 1,000,000) followed by N bytes holding one encoded Point.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "node/metrics/byte_stream.h"
#include "node/metrics/point.h"

namespace quorlet::node::metrics {

inline constexpr uint32_t kMaxRecordLength = 1'000'000;

// Every record of the stream, in file order.
base::Result<std::vector<Point>> ReadPointsFromStream(ByteStream& stream);

// Cuts a day file back to its last whole record when its final record was
// cut short (a crash or a full disk during an append); later records would
// otherwise stay unreadable behind it. A file with an invalid length is
// left alone: that is damage, not an interrupted append.
base::Status TrimPartialTail(int fd);

}  // namespace quorlet::node::metrics
