#include "trust/strict_time.h"

#include "base/time.h"
#include "trust/code.h"

namespace quorlet::trust {

base::Result<Time> ParseTime(std::string_view text) {
  auto t = base::ParseRFC3339Whole(text);
  // Written back, the time must give the very same text.
  if (!t || base::FormatRFC3339Seconds(*t) != text) return base::Fail(kTrustTime);
  return *t;
}

}  // namespace quorlet::trust
