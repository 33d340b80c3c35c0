// The session-open parser, and the raw member reader and status check that
// share it, over arbitrary bytes: no crash, and an accepted object holds its
// nine members under their exact names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "noisex/session_open.h"
#include "noisex/status.h"
#include "sig/jcs/raw_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorlet::noisex;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto members = quorlet::sig::jcs::SplitObject(text);
  auto open = ParseOpen(text);
  if (open) {
    if (!members) std::abort();
    for (std::string_view name : {"t", "node", "sid", "dev", "ts", "eph", "sx", "user", "sig"}) {
      if (!members->Contains(name)) std::abort();
    }
    if (open->user.has_value() == (*members->Find("user") == "null")) std::abort();
  } else if (open.error().Text() != "session_json") {
    std::abort();
  }
  (void)ValidateStatus(text);
  return 0;
}
