// Byte strings and views used across the project.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::base {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Borrows s without copying, so the view must not outlive its storage.
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reinterprets the bytes as they are; nothing checks their encoding.
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// An owned copy, independent of s.
inline Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace quorlet::base
