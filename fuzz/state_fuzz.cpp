// The readers of state.json and node.key over arbitrary bytes: no crash,
// and whatever is accepted is written back to bytes that read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/net/node_keys.h"
#include "node/net/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet::node::net;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto state = ParseState(input)) {
    auto again = ParseState(MarshalState(*state));
    if (!again || !(*again == *state)) std::abort();
  }
  if (auto keys = ParseNodeKeys(input)) {
    auto again = ParseNodeKeys(MarshalNodeKeys(*keys));
    if (!again || again->node_id != keys->node_id || again->public_x25519 != keys->public_x25519) {
      std::abort();
    }
  }
  return 0;
}
