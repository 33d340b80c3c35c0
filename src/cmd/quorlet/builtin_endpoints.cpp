#include "cmd/quorlet/builtin_endpoints.h"

namespace quorlet::cmd {

// The texts come from the build (src/cmd/quorlet/CMakeLists.txt).
Endpoints BuiltinEndpoints() {
  return Endpoints{.relay_url = QUORLET_RELAY_URL,
                   .console_url = QUORLET_CONSOLE_URL,
                   .release_url = QUORLET_RELEASE_URL,
                   .release_key = QUORLET_RELEASE_KEY};
}

}  // namespace quorlet::cmd
