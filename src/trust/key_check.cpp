/*
 * Decides whether a public key text may enter the chain. The text is decoded, the sign bit is
 * cleared, and the remaining y is tested first for range and then against the small-order list.
 * Each refusal gives the same kTrustID.
 */
#include "trust/key_check.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "sig/sig.h"
#include "trust/code.h"

namespace quorlet::trust {
namespace {

using Y = std::array<uint8_t, 32>;

// Byte 0 is the least significant: Little(0xec, 0xff, 0x7f) is 2^255 - 20, which is p - 1.
constexpr Y Little(uint8_t first, uint8_t middle, uint8_t last) {
  Y y{};
  y.fill(middle);
  y[0] = first;
  y[31] = last;
  return y;
}

// The y-coordinates (little-endian) of the points whose order divides 8.
constexpr std::array<Y, 5> kSmallOrder = {
    Little(0x00, 0x00, 0x00),  // 0
    Little(0x01, 0x00, 0x00),  // 1
    Little(0xec, 0xff, 0x7f),  // p - 1
    Y{0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
      0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
      0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    Y{0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
      0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
      0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
};

// y >= p = 2^255 - 19, for y below 2^255.
bool NotCanonical(const Y& y) {
  // With the upper 31 bytes at their maximum, the lowest byte decides: 0xec is p - 1 and passes,
  // 0xed is p.
  return y[31] == 0x7f &&
         std::all_of(y.begin() + 1, y.begin() + 31, [](uint8_t b) { return b == 0xff; }) &&
         y[0] >= 0xed;
}

}  // namespace

base::Status ChainPublicKey(std::string_view key_text) {
  auto key = sig::ParsePublicKey(key_text);
  if (!key) return base::Fail(kTrustID);
  Y y = *key;
  y[31] &= 0x7f;  // the sign of x
  if (NotCanonical(y)) return base::Fail(kTrustID);
  // Five values cover eight points: 1 and p - 1 have one point each, the others two, differing in
  // sign.
  if (std::find(kSmallOrder.begin(), kSmallOrder.end(), y) != kSmallOrder.end()) {
    return base::Fail(kTrustID);
  }
  return base::Ok();
}

}  // namespace quorlet::trust
