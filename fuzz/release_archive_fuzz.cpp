// Fuzzes the reader of release archives: gzip, tar, the entry choice and
// the size bound.
#include <cstddef>
#include <cstdint>

#include "node/update/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto binary = quorlet::node::update::ExtractBinary({data, size}, "quorlet");
  (void)binary;
  return 0;
}
