// Fuzzes the reader of the release service's latest-release answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto release = quorlet::node::update::ParseRelease(
      std::string_view(reinterpret_cast<const char*>(data), size));
  (void)release;
  return 0;
}
