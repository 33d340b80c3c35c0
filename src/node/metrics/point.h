// One metrics sample and its CBOR record form. Keys are written in member
// order, floats as 8-byte doubles and integers in their shortest head; the
// reader is lenient (any well-formed item, keys matched exactly or without
// regard to case, unknown keys skipped, null leaves a member zero).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "node/metrics/cbor_writer.h"

namespace quorlet::node::metrics {

struct DiskPoint {
  std::string mount;
  uint64_t used = 0;
  uint64_t total = 0;

  friend bool operator==(const DiskPoint&, const DiskPoint&) = default;
};

struct NetPoint {
  uint64_t rx_bps = 0;
  uint64_t tx_bps = 0;

  friend bool operator==(const NetPoint&, const NetPoint&) = default;
};

struct DiskIOPoint {
  uint64_t r_bps = 0;
  uint64_t w_bps = 0;

  friend bool operator==(const DiskIOPoint&, const DiskIOPoint&) = default;
};

struct Point {
  int64_t ts = 0;  // Unix seconds
  double cpu_pct = 0;
  double load1 = 0;
  uint64_t mem_used = 0;
  uint64_t mem_total = 0;
  uint64_t swap_used = 0;
  std::vector<DiskPoint> disk;  // sorted by mount point
  NetPoint net;
  DiskIOPoint disk_io;

  friend bool operator==(const Point&, const Point&) = default;
};

void WritePoint(CborWriter& w, const Point& p);
base::Bytes EncodePoint(const Point& p);
// Exactly one well-formed item and nothing after it.
base::Result<Point> DecodePoint(base::ByteView data);

}  // namespace quorlet::node::metrics
