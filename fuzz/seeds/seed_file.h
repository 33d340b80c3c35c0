// What the seed programs share. Each writes, into the directory it is
// given, its target's inputs at the bounds of its reader: too large to keep
// in the corpus, and made with the project's own writers so that they stay
// well formed as the formats change. Each fails unless the reader takes the
// input at a bound and, where the reader itself enforces it, refuses the
// one a byte past it, so that a seed that no longer reaches its bound fails
// the run instead of fuzzing less.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quorlet::fuzz_seeds {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "seed not at its bound: %s\n", what);
  std::exit(1);
}

inline void Require(bool ok, const char* what) {
  if (!ok) Fail(what);
}

// The directory named by the only argument.
inline std::string Dir(int argc, char** argv) {
  Require(argc == 2, "usage: seeds_<target> <dir>");
  return argv[1];
}

// Writes `data` (text or bytes) as dir/name.
template <class Data>
void Write(const std::string& dir, std::string_view name, const Data& data) {
  std::ofstream out(dir + "/" + std::string(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  Require(out.good(), "written");
}

// make(n) for the filler length n that makes it exactly `size` bytes long;
// the length fields that grow with n settle in a few rounds.
template <class Make>
auto Fit(size_t size, const Make& make) {
  size_t n = 0;
  for (int round = 0; round < 4; ++round) {
    auto made = make(n);
    if (made.size() == size) return made;
    Require(made.size() <= size + n, "the input fits its size");
    n = n + size - made.size();
  }
  Fail("the input fits its size");
}

}  // namespace quorlet::fuzz_seeds
