// Runs of characters that stand for themselves inside a JSON string token,
// and in its canonical form: everything but quotes, backslashes and
// control characters.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorlet::base {

inline bool EndsJSONRun(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == '"' || u == '\\';
}

// The position of the first byte at or after `from` that ends a run, or
// text.size(). Eight bytes at a time: signed lines are mostly long runs of
// base64 between quotes.
inline size_t JSONRunEnd(std::string_view text, size_t from) {
  static_assert(std::endian::native == std::endian::little);
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  // The high bit of each byte that is zero: a borrow can mark bytes above a
  // zero byte too, never one below the first.
  constexpr auto zero_bytes = [](uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  size_t i = from;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, sizeof w);
    const uint64_t controls = (w - kOnes * 0x20) & ~w & kHigh;
    const uint64_t found =
        controls | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
    if (found != 0) return i + static_cast<size_t>(std::countr_zero(found)) / 8;
  }
  while (i < text.size() && !EndsJSONRun(text[i])) ++i;
  return i;
}

}  // namespace quorlet::base
