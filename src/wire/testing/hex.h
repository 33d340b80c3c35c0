// Hex helpers for the codec's tests: byte strings written as in the
// documents they come from, spaces allowed.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/codec.h"

namespace quorlet::wire::testing {

inline base::Bytes Hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  auto bytes = base::DecodeHex(digits);
  if (!bytes) std::abort();
  return *bytes;
}

inline std::string ToHex(base::ByteView bytes) { return base::EncodeHex(bytes); }

}  // namespace quorlet::wire::testing
