// Overwrites buffers that held keys, session IDs or signed objects, in a
// way the compiler may not drop as a dead store.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace quorlet::base {

inline void SecureZero(void* data, size_t size) {
  if (size != 0) explicit_bzero(data, size);
}

inline void SecureZero(std::string& s) { SecureZero(s.data(), s.size()); }

template <class T>
void SecureZero(std::vector<T>& v) {
  SecureZero(v.data(), v.size() * sizeof(T));
}

template <class T, size_t N>
void SecureZero(std::array<T, N>& a) {
  SecureZero(a.data(), N * sizeof(T));
}

// Zeroes the held buffer when it goes out of scope.
template <class Buffer>
class ZeroOnExit {
 public:
  explicit ZeroOnExit(Buffer& buffer) : buffer_(buffer) {}
  ~ZeroOnExit() { SecureZero(buffer_); }
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;

 private:
  Buffer& buffer_;
};

}  // namespace quorlet::base
