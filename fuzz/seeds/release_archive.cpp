// Release archives holding an executable as large as one may be, and one
// a byte larger: zeros, so that they compress to fit the target's input.
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "node/update/archive.h"
#include "node/update/errors.h"
#include "node/update/testing/archive_builder.h"
#include "seed_file.h"

using quorlet::fuzz_seeds::Require;
namespace update = quorlet::node::update;

namespace {

std::string Archive(uint64_t size) {
  namespace t = update::testing;
  return t::Gzip(t::Tar({t::Entry({.name = "quorlet", .content = std::string(size, '\0')})}));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = quorlet::fuzz_seeds::Dir(argc, argv);
  const std::string at = Archive(update::kMaxBinaryBytes);
  const std::string past = Archive(update::kMaxBinaryBytes + 1);
  auto binary = update::ExtractBinary(quorlet::base::AsBytes(at), "quorlet");
  Require(binary && binary->size() == update::kMaxBinaryBytes,
          "an executable at the bound is extracted");
  auto refused = update::ExtractBinary(quorlet::base::AsBytes(past), "quorlet");
  Require(!refused && quorlet::base::Is(refused.error(), update::ErrEntryTooLarge),
          "an executable past the bound is refused as too large");
  quorlet::fuzz_seeds::Write(dir, "at_bound.tar.gz", at);
  quorlet::fuzz_seeds::Write(dir, "past_bound.tar.gz", past);
  return 0;
}
