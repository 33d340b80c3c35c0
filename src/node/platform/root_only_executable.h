// What installation asks of the executable the units start: the exec unit
// runs it as root, so no one but root may be able to replace it.
#pragma once

#include <string_view>

#include "base/result.h"
#include "node/platform/fs.h"

namespace quorlet::node::platform {

// Refuses an executable that a user other than root could replace, examined
// through fs from the path itself up to the file system's root ("/", or the
// root a re-rooted fs maps it to), links not followed: the file and every
// directory must be owned by root and writable by no one else. A directory
// that its group or others may write passes only when it is sticky, since
// the entry below it, being root's, then cannot be removed or renamed by
// them. A symbolic link anywhere is refused: the caller gives the path with
// links resolved. Each refusal wraps kErrInvalidExecutablePath and names the
// component and a way out that works for it: for one others may write, who
// they are and the chmod that leaves it to root. An Lstat failure gives
// "inspect %s: %w".
base::Status CheckRootOnlyExecutable(FS& fs, std::string_view path);

}  // namespace quorlet::node::platform
