/*
 * Walks a path upwards looking for symbolic links, and classifies the error of removing a
 * directory that still has entries.
 */
#include "node/platform/symlink_check.h"

#include <cerrno>
#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/errors.h"

namespace quorlet::node::platform {
namespace {

const base::Error kErrNotEmpty = base::Error::ErrnoClass(ENOTEMPTY, "directory not empty");
const base::Error kErrExist = base::Error::ErrnoClass(EEXIST, "file exists");

}  // namespace

base::Status CheckNoSymlinkInPath(FS& fs, std::string_view path) {
  std::string component = base::CleanPath(path);
  for (;;) {
    auto info = fs.Lstat(component);
    if (info) {
      if (info->IsSymlink()) {
        return base::Fail(base::Errorf("%w: %s", kErrSymlinkDetected, component));
      }
    } else if (!base::Is(info.error(), base::kErrNotExist)) {
      return base::Fail(base::Errorf("lstat %s: %w", component, info.error()));
    }
    std::string parent = base::DirName(component);
    // For "/etc/quorlet" this examines that path and "/etc", then stops. The comparison with the
    // component itself ends the loop where DirName can go no higher.
    if (parent == component || parent == "." || parent == "/") return base::Ok();
    component = std::move(parent);
  }
}

bool IsDirNotEmpty(const base::Error& err) {
  // POSIX lets rmdir report a non-empty directory with either of the two codes, so both must
  // count.
  return base::Is(err, kErrNotEmpty) || base::Is(err, kErrExist);
}

}  // namespace quorlet::node::platform
