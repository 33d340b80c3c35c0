// The command line's configuration file: any content must parse or be
// refused without harm, and an accepted object must survive a rewrite with
// the same members and values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cmd/quorlet/raw_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet::cmd;
  auto object = ParseRawObject(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!object) return 0;
  auto written = MarshalRawObject(*object);
  if (!written) std::abort();
  auto reread = ParseRawObject(*written);
  if (!reread || reread->size() != object->size()) std::abort();
  auto rewritten = MarshalRawObject(*reread);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
