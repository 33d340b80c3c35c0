// What a writer killed before its rename leaves behind: temporary files
// named by its pattern (TempName) in the directory it writes. Its next run
// removes them, and nothing else.
#pragma once

#include <string>
#include <string_view>

#include "node/platform/fs.h"

namespace quorlet::node::platform {

// Removes the regular files directly in dir whose names pattern gives.
// A link, a directory or any other kind of entry stays, links are never
// followed, and what cannot be listed or removed is left for the next run.
void RemoveStaleTemps(FS& fs, const std::string& dir, std::string_view pattern);

}  // namespace quorlet::node::platform
