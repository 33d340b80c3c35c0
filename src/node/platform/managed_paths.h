// The closed list of paths that installation may create and teardown may
// remove. Neither the installed executable nor the kept previous one is on
// it: they are swept by the uninstall procedure itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlet::node::platform {

// A new list of the 11 managed paths, in their fixed order, on each call.
std::vector<std::string> ManagedPaths();

// Whether path is one of them, byte for byte: it is not cleaned first.
bool IsManagedPath(std::string_view path);

}  // namespace quorlet::node::platform
