// Fuzzes the relay address parser: whatever it accepts must be free of
// characters that could change the upgrade request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/net/ws/websocket_url.h"

namespace {

bool Clean(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto url = quorlet::node::net::ParseWebSocketURL(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (url && !(Clean(url->authority) && Clean(url->target) && !url->host.empty() &&
               url->target.front() == '/')) {
    std::abort();
  }
  return 0;
}
