#include "node/platform/paths/resolve_under.h"

#include "base/fs.h"

namespace quorlet::node::platform {

std::string ResolveUnder(std::string_view root, std::string_view path) {
  const std::string clean = base::CleanPath(path);
  if (root.empty()) return clean;
  const std::string clean_root = base::CleanPath(root);
  if (clean_root == "/" || clean == clean_root ||
      (clean.starts_with(clean_root) && clean[clean_root.size()] == '/')) {
    return clean;
  }
  // Cleaned as an absolute path, a relative one loses its leading "..".
  return base::CleanPath(clean_root + base::CleanPath("/" + clean));
}

}  // namespace quorlet::node::platform
