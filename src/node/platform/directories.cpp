/*
 * Creates, repairs and removes the node's directories from one table of path, mode, owner and
 * group. Creation walks the table in order, repairs existing rows that ask for it, and reports
 * which directories it made. Removal takes such a list of paths and checks each against the
 * managed paths before touching it. Both stop at the first failure and undo nothing themselves.
 */
#include "node/platform/directories.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/linux_platform.h"
#include "node/platform/managed_paths.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/service_account.h"
#include "node/platform/symlink_check.h"

namespace quorlet::node::platform {

// The last field says whether an existing directory gets its mode and ownership corrected. Rows
// with false are only checked to be directories when they exist; their mode and owner apply at
// creation.
const std::vector<DirectorySpec>& DirectorySpecs() {
  // The exec directory is repaired too: its owned-directory store refuses
  // any mode but 0700, and would refuse it only once enrolment is approved.
  static const std::vector<DirectorySpec> specs = {
      {kConfigDir, 0755, "root", "root", false},
      {kStateDir, 0755, "root", kServiceAccount, true},
      {kNetDir, 0755, kServiceAccount, kServiceAccount, true},
      {kExecDir, 0700, "root", "root", true},
      {kPreviousExecutableDir, 0755, "root", "root", false},
      {kRuntimeDir, 0750, "root", kServiceAccount, false},
  };
  return specs;
}

// An existing parent is left as it is, whatever its mode; only a missing one is created.
base::Status EnsureParentTraversable(FS& fs, std::string_view path) {
  const std::string parent = base::DirName(path);
  auto info = fs.Lstat(parent);
  if (info) return base::Ok();
  if (!base::Is(info.error(), base::kErrNotExist)) {
    return base::Fail(base::Errorf("inspect %s: %w", parent, info.error()));
  }
  if (auto made = fs.MkdirAll(parent, 0755); !made) {
    return base::Fail(base::Errorf("mkdir %s: %w", parent, made.error()));
  }
  // The umask can take bits from a mode given at creation: 0755 under umask 077 becomes 0700. The
  // explicit chmod sets the full mode.
  if (auto mode = fs.Chmod(parent, 0755); !mode) {
    return base::Fail(base::Errorf("chmod %s: %w", parent, mode.error()));
  }
  return base::Ok();
}

// `info` must be the current state of `path`, because it decides which calls are made. A directory
// that already matches is not written to, though the account names are still looked up. A failed
// lookup leaves a mode already changed in place.
base::Status LinuxPlatform::RepairDirectory(const std::string& path, const FileInfo& info,
                                            const DirectorySpec& row) {
  if (info.perm != row.mode) {
    if (auto mode = fs_->Chmod(path, row.mode); !mode) {
      return base::Fail(base::Errorf("chmod %s: %w", path, mode.error()));
    }
  }
  auto user = user_lookup_->LookupUser(row.user);
  if (!user) return base::Fail(base::Errorf("lookup user %s: %w", row.user, user.error()));
  auto group = user_lookup_->LookupGroup(row.grp);
  if (!group) return base::Fail(base::Errorf("lookup group %s: %w", row.grp, group.error()));
  if (info.uid == user->uid && info.gid == *group) return base::Ok();
  if (auto owner = fs_->Chown(path, user->uid, *group); !owner) {
    return base::Fail(base::Errorf("chown %s: %w", path, owner.error()));
  }
  return base::Ok();
}

CreatedPaths LinuxPlatform::EnsureDirectories(const base::Context&) {
  CreatedPaths result;
  // Only the status is replaced, so the caller still gets the paths made before the failure.
  auto fail = [&result](base::Error err) {
    result.status = base::Fail(std::move(err));
    return std::move(result);
  };
  for (const DirectorySpec& row : DirectorySpecs()) {
    const std::string path = base::CleanPath(row.path);
    // This runs before anything is made or changed at the path, for existing and missing
    // directories alike.
    if (auto checked = CheckNoSymlinkInPath(*fs_, path); !checked) return fail(checked.error());
    auto info = fs_->Lstat(path);
    // An existing directory is not added to the paths, even when repaired, so the list holds only
    // what this call made.
    if (info) {
      if (!info->IsDir()) return fail(base::Errorf("path %s exists but is not a directory", path));
      if (row.repair) {
        if (auto repaired = RepairDirectory(path, *info, row); !repaired) {
          return fail(repaired.error());
        }
      }
      continue;
    }
    if (!base::Is(info.error(), base::kErrNotExist)) {
      return fail(base::Errorf("inspect %s: %w", path, info.error()));
    }
    if (auto made = fs_->MkdirAll(path, row.mode); !made) {
      return fail(base::Errorf("mkdir %s: %w", path, made.error()));
    }
    // Only the row's own directory is recorded, not parents made for it.
    result.paths.push_back(path);
    // The path is recorded before its mode and owner are set, so a failure from here on still
    // reports the new directory.
    if (auto mode = fs_->Chmod(path, row.mode); !mode) {
      return fail(base::Errorf("chmod %s: %w", path, mode.error()));
    }
    auto user = user_lookup_->LookupUser(row.user);
    if (!user) return fail(base::Errorf("lookup user %s: %w", row.user, user.error()));
    auto group = user_lookup_->LookupGroup(row.grp);
    if (!group) return fail(base::Errorf("lookup group %s: %w", row.grp, group.error()));
    if (auto owner = fs_->Chown(path, user->uid, *group); !owner) {
      return fail(base::Errorf("chown %s: %w", path, owner.error()));
    }
  }
  return result;
}

base::Status LinuxPlatform::RemoveDirectories(const base::Context&,
                                              const std::vector<std::string>& paths) {
  std::vector<std::string> order = paths;
  // Longer paths go first, so a directory comes before its parent: "/a/b/c" has 6 characters and
  // "/a/b" has 4. A child's path is always longer than its parent's, so length alone is enough.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& path : order) {
    if (!IsManagedPath(path)) {
      return base::Fail(base::Errorf("%w: %s", kErrPathOutsideAllowlist, path));
    }
    Q_TRY(CheckNoSymlinkInPath(*fs_, path));
    auto info = fs_->Lstat(path);
    if (!info) {
      // A missing directory counts as removed, so the call can be repeated, and a path listed
      // twice is skipped the second time.
      if (base::Is(info.error(), base::kErrNotExist)) continue;
      return base::Fail(base::Errorf("lstat %s: %w", path, info.error()));
    }
    // The directory may also vanish between the Lstat and this call, which is no failure either.
    if (auto removed = fs_->Remove(path);
        !removed && !base::Is(removed.error(), base::kErrNotExist)) {
      return base::Fail(base::Errorf("remove directory %s: %w", path, removed.error()));
    }
  }
  return base::Ok();
}

}  // namespace quorlet::node::platform
