#include "node/platform/root_only_executable.h"

#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"

namespace quorlet::node::platform {
namespace {

constexpr mode_t kWriteByGroup = 0020;
constexpr mode_t kWriteByOther = 0002;
constexpr mode_t kWriteByOthers = kWriteByGroup | kWriteByOther;

// The installed place is named as an example only where it can be one: not
// when it, or a directory above it, is what was refused.
base::Status Refuse(const std::string& component, std::string_view why) {
  const std::string installed_dir = base::DirName(kInstalledExecutable);
  const bool on_installed_path =
      component == "/" || component == installed_dir || installed_dir.starts_with(component + "/");
  return base::Fail(
      base::Errorf("%w: %s %s; put the executable in a directory only root can write%s",
                   kErrInvalidExecutablePath, component, why,
                   on_installed_path ? std::string() : ", such as " + installed_dir));
}

// Who besides root may write it, and the change that leaves it to root.
base::Status RefuseWritable(const std::string& component, const FileInfo& info) {
  std::string who;
  if ((info.perm & kWriteByGroup) != 0) who = base::Format("its group (gid %d)", info.gid);
  if ((info.perm & kWriteByOther) != 0) who += who.empty() ? "every user" : " and every user";
  return base::Fail(base::Errorf(
      "%w: %s is writable by %s; make it writable by root alone with `chmod g-w,o-w %s`, or put "
      "the executable in another directory only root can write",
      kErrInvalidExecutablePath, component, who, component));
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
      return RefuseWritable(component, *info);
    }
    std::string parent = base::DirName(component);
    if (fs.Resolve(component) == top || parent == component) return base::Ok();
    component = std::move(parent);
  }
}

}  // namespace quorlet::node::platform
