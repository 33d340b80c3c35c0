// The few CBOR forms the day files and history answers are written in:
// shortest integer heads, 8-byte floats, texts and definite-length
// containers in the caller's order (not the deterministic key order).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace quorlet::node::metrics {

class CborWriter {
 public:
  void Unsigned(uint64_t v) { Head(0, v); }
  // Major type 0 when v >= 0, else major type 1.
  void Signed(int64_t v);
  // FB and 8 bytes; NaN and the infinities as their 2-byte half forms.
  void Float(double v);
  void Bool(bool v) { out_.push_back(v ? 0xF5 : 0xF4); }
  void Text(std::string_view s);
  void ArrayHead(uint64_t n) { Head(4, n); }
  void MapHead(uint64_t n) { Head(5, n); }

  const base::Bytes& Bytes() const { return out_; }
  base::Bytes Take() { return std::move(out_); }

 private:
  void Head(uint8_t major, uint64_t arg);
  base::Bytes out_;
};

}  // namespace quorlet::node::metrics
