/*
 * Appends CBOR items to one growing buffer, with Head choosing the shortest form for integers,
 * lengths and counts. Nothing checks that the items after a container head match its count; the
 * caller must write exactly that many.
 */
#include "node/metrics/cbor_writer.h"

#include <bit>
#include <cmath>

namespace quorlet::node::metrics {

void CborWriter::Head(uint8_t major, uint64_t arg) {
  const uint8_t m = static_cast<uint8_t>(major << 5);
  int width;
  if (arg < 24) {
    out_.push_back(m | static_cast<uint8_t>(arg));
    return;
  } else if (arg <= 0xFF) {
    out_.push_back(m | 24);
    width = 1;
  } else if (arg <= 0xFFFF) {
    out_.push_back(m | 25);
    width = 2;
  } else if (arg <= 0xFFFFFFFF) {
    out_.push_back(m | 26);
    width = 4;
  } else {
    out_.push_back(m | 27);
    width = 8;
  }
  // Big-endian, highest byte first: an unsigned 500 becomes 19 01 F4.
  for (int i = width - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(arg >> (8 * i)));
}

void CborWriter::Signed(int64_t v) {
  if (v >= 0) {
    Head(0, static_cast<uint64_t>(v));
  } else {
    // -1 - v, without overflowing at the smallest value.
    Head(1, ~static_cast<uint64_t>(v));
  }
}

void CborWriter::Float(double v) {
  if (std::isnan(v)) {
    // Every NaN gets this one form, so its sign and payload bits are not kept.
    out_.insert(out_.end(), {0xF9, 0x7E, 0x00});
    return;
  }
  if (std::isinf(v)) {
    out_.insert(out_.end(), {0xF9, static_cast<uint8_t>(v > 0 ? 0x7C : 0xFC), 0x00});
    return;
  }
  out_.push_back(0xFB);
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int i = 7; i >= 0; --i) out_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void CborWriter::Text(std::string_view s) {
  Head(3, s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

}  // namespace quorlet::node::metrics
