// The session-open parser, and the raw member reader and status check that
// share it, over arbitrary bytes: no crash, and an accepted object holds its
// nine members under their exact names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "noisex/raw_object.h"
#include "noisex/session_open.h"
#include "noisex/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet::noisex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto members = ReadRawObject(text);
  auto open = ParseOpen(text);
  if (open) {
    if (!members) std::abort();
    for (std::string_view name : {"t", "node", "sid", "dev", "ts", "eph", "sx", "user", "sig"}) {
      if (members->find(name) == members->end()) std::abort();
    }
    if (open->user.has_value() == (members->find("user")->second == "null")) std::abort();
  } else if (open.error().Text() != "session_json") {
    std::abort();
  }
  (void)ValidateStatus(text);
  return 0;
}
