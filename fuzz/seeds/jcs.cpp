// Arrays nested as deep as the canonicaliser goes, and one level deeper.
#include <cstddef>
#include <string>

#include "seed_file.h"
#include "sig/jcs/jcs.h"

using quorlet::fuzz_seeds::Require;

namespace {

// Repeats the canonicaliser's own limit by hand. If that limit rises, the second check in main
// fails; if it falls, the first does.
constexpr size_t kMaxDepth = 10000;

// Nested(2) gives "[[]]": the innermost array is empty, so depth is all that can get the text
// refused.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

int main(int argc, char** argv) {
  using quorlet::sig::jcs::Canonicalize;
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const std::string at = Nested(kMaxDepth);
  const std::string past = Nested(kMaxDepth + 1);
  Require(Canonicalize(at).has_value(), "nesting at the bound is canonicalised");
  Require(!Canonicalize(past).has_value(), "nesting past the bound is refused");
  quorlet::fuzz_seeds::Write(dir, "at_bound", at);
  quorlet::fuzz_seeds::Write(dir, "past_bound", past);
  return 0;
}
