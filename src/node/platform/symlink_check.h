// The guards in front of every read, write and removal of a managed path.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "node/platform/fs.h"

namespace quorlet::node::platform {

// Refuses a path that is, or lies below, a symbolic link, examined through
// fs from the path itself up to (not including) "/" or ".": "%w: %s" with
// kErrSymlinkDetected and the longest such component. Missing components
// pass, so a path yet to be created does too; another Lstat failure gives
// "lstat %s: %w".
base::Status CheckNoSymlinkInPath(FS& fs, std::string_view path);

// Whether err is, or wraps, "directory not empty" or "file exists": a
// directory that still holds files.
bool IsDirNotEmpty(const base::Error& err);

}  // namespace quorlet::node::platform
