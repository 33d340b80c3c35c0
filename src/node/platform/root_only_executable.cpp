#include "node/platform/root_only_executable.h"

#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/errors.h"

namespace quorlet::node::platform {
namespace {

constexpr mode_t kWriteByOthers = 0022;  // group and other write

base::Status Refuse(const std::string& component, std::string_view why) {
  return base::Fail(base::Errorf(
      "%w: %s %s; put the executable in a directory only root can write, such as /usr/local/bin",
      kErrInvalidExecutablePath, component, why));
}

}  // namespace

base::Status CheckRootOnlyExecutable(FS& fs, std::string_view path) {
  const std::string top = fs.Resolve("/");
  std::string component = base::CleanPath(path);
  for (bool file = true;; file = false) {
    auto info = fs.Lstat(component);
    if (!info) return base::Fail(base::Errorf("inspect %s: %w", component, info.error()));
    if (info->IsSymlink()) return Refuse(component, "is a symbolic link");
    if (info->uid != 0) return Refuse(component, base::Format("is owned by uid %d", info->uid));
    // The entry below a sticky directory was found root's on the way up.
    if ((info->perm & kWriteByOthers) != 0 && (file || !info->sticky)) {
      return Refuse(component, "is writable by users other than root");
    }
    std::string parent = base::DirName(component);
    if (fs.Resolve(component) == top || parent == component) return base::Ok();
    component = std::move(parent);
  }
}

}  // namespace quorlet::node::platform
