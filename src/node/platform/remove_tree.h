// Removal of a whole tree that never follows a symbolic link: every
// directory is opened relative to its parent without following a link, and
// every entry is removed relative to its open directory, so a link inside
// the tree is removed itself and what it points to stays.
#pragma once

#include <string>

#include "base/result.h"

namespace quorlet::node::platform {

// Removes path and everything under it; a missing path is success. The
// path's own ancestors are resolved as usual. Errors are PathError values
// naming the entry that failed.
base::Status RemoveTree(const std::string& path);

}  // namespace quorlet::node::platform
