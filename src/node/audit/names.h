// The names in the audit directory: the checkpoint, one day file per UTC
// date, and the store's temporary files, which every reader skips.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"

namespace quorlet::node::audit {

inline constexpr std::string_view kCheckpointName = "checkpoint.json";

// A name of the form the store gives its temporary files: a leading "."
// and a final ".tmp".
bool IsTempName(std::string_view name);
// Sixteen characters, ending in ".jsonl", whatever precedes it.
bool LooksLikeDayFile(std::string_view name);
// "YYYY-MM-DD.jsonl" with a real calendar date.
bool IsDayFileName(std::string_view name);
// The day file of t's UTC date.
std::string DayFileName(base::WallTime t);

}  // namespace quorlet::node::audit
