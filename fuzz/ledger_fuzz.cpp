// The install ledger's reader over arbitrary bytes: no crash, and whatever
// it accepts is written back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/platform/ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet::node::platform;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto ledger = DecodeLedger(input);
  if (!ledger) return 0;
  (void)ValidateLedger(*ledger);
  auto bytes = EncodeLedger(*ledger);
  if (!bytes) std::abort();
  auto again = DecodeLedger(*bytes);
  if (!again || !(*again == *ledger)) std::abort();
  return 0;
}
