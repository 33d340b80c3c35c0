// Canonicalize and SigningObject over arbitrary bytes: no crash, an
// accepted output canonicalises again to the same bytes, and a leading
// space (which sends the text past the reading of text written in
// canonical form) changes no result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sig/jcs/jcs.h"

namespace {

void CheckStable(const quorlet::base::Result<std::string>& first) {
  if (!first) return;
  auto again = quorlet::sig::jcs::Canonicalize(*first);
  if (!again || *again != *first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckStable(quorlet::sig::jcs::Canonicalize(input));
  auto signing = quorlet::sig::jcs::SigningObject(input);
  CheckStable(signing);
  // A signing object's form is itself a signing object.
  if (signing) {
    auto again = quorlet::sig::jcs::SigningObject(*signing);
    if (!again || *again != *signing) std::abort();
  }
  auto spaced = quorlet::sig::jcs::SigningObjectWithout(" " + std::string(input), "hash");
  auto direct = quorlet::sig::jcs::SigningObjectWithout(input, "hash");
  if (spaced.has_value() != direct.has_value() || (direct && *direct != *spaced)) std::abort();
  return 0;
}
