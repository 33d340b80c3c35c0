// The one rule that places a path under a root directory: how a test host
// re-roots the host's fixed paths, and how the platform's file seam maps
// every path it is given.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::node::platform {

// The cleaned path, placed under the cleaned root. A root of "" or "/" is
// the real root and leaves the cleaned path as it is; so does a path that
// already is the root or lies under it, so nothing is rooted twice. Any
// other path, relative ones included, is taken from the root: leading ".."
// elements cannot climb above it.
std::string ResolveUnder(std::string_view root, std::string_view path);

}  // namespace quorlet::node::platform
