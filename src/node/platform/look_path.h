// Program lookup on the executable search path.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::platform {

inline const base::Error kErrNotFound{"executable file not found in $PATH"};
inline const base::Error kErrDot{"cannot run executable found relative to current directory"};

// The search path of root: never one the caller's environment controls.
inline constexpr std::string_view kSystemPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The search path for a process running as `euid` whose PATH is `path_env`
// (null when unset): kSystemPath for root, else PATH as it is.
std::string SearchPath(uid_t euid, const char* path_env);

// The first executable regular file named `file` in the ":"-separated
// directories of `search_path`; an empty entry stands for the working
// directory, and a program found through a relative entry is refused.
// Errors read `exec: "<file>": ` and kErrNotFound or kErrDot.
base::Result<std::string> LookPath(std::string_view file, std::string_view search_path);

}  // namespace quorlet::node::platform
