/*
 * Installs and removes the two systemd unit files. InstallUnits generates both contents and looks
 * up root's ids before it touches the disk, then gives each unit to WriteUnit, which refuses links
 * and replaces the file through a temporary name. Units that were not there before are collected
 * in the result even when a later step fails, so the caller can tell what this run added.
 * RemoveUnits works in the reverse order and ends with a daemon reload.
 */
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "node/platform/linux_platform.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/symlink_check.h"
#include "node/platform/temp_name.h"
#include "node/platform/units.h"

namespace quorlet::node::platform {

base::Status LinuxPlatform::WriteUnit(std::string_view path, std::string_view content,
                                      const base::FileOwner& root,
                                      std::vector<std::string>& created) {
  const std::string unit = base::CleanPath(path);
  Q_TRY(CheckNoSymlinkInPath(*fs_, unit));
  bool existed = true;
  // Has to come before the replacement, after which a new unit and an overwritten one look alike.
  // An error other than "not exist" leaves the question open, so it ends the call.
  if (auto info = fs_->Lstat(unit); !info) {
    if (!base::Is(info.error(), base::kErrNotExist)) {
      return base::Fail(base::Errorf("lstat %s: %w", unit, info.error()));
    }
    existed = false;
  }
  // A unit that exists already has its directory.
  if (!existed) {
    const std::string dir(kUnitDir);
    if (auto made = fs_->MkdirAll(dir, 0755); !made) {
      return base::Fail(base::Errorf("mkdir %s: %w", dir, made.error()));
    }
  }
  // A hidden name that systemd's unit loading passes over, so a reload in
  // the meantime never sees a half-written unit.
  auto temp_name = [name = base::BaseName(unit)](int) -> base::Result<std::string> {
    // Each call draws a new number, giving names such as ".quorlet-net.service.123.tmp".
    Q_ASSIGN_OR_RETURN(std::string number, RandomNumberText());
    return "." + name + "." + number + ".tmp";
  };
  auto replaced = fs_->ReplaceFile(unit, content,
                                   base::ReplaceOptions{.temp_name = temp_name,
                                                        .create_mode = 0644,
                                                        .owner = root,
                                                        .mode = 0644,
                                                        .sync_file = true,
                                                        .sync_dir = true});
  // Past the rename the unit is in place, even when flushing its
  // directory failed.
  if ((replaced || replaced.error().step == base::ReplaceStep::kSyncDir) && !existed) {
    created.push_back(unit);
  }
  if (replaced) return base::Ok();
  const base::ReplaceFailure& failure = replaced.error();
  // Other steps share the "write unit" text, kSyncDir among them: the caller then gets an error
  // although a new unit is listed in created.
  switch (failure.step) {
    case base::ReplaceStep::kChown:
      return base::Fail(base::Errorf("chown unit %s: %w", unit, failure.cause));
    case base::ReplaceStep::kChmod:
      return base::Fail(base::Errorf("chmod unit %s: %w", unit, failure.cause));
    default:
      return base::Fail(base::Errorf("write unit %s: %w", unit, failure.cause));
  }
}

CreatedPaths LinuxPlatform::InstallUnits(const base::Context&, std::string_view exec_path) {
  CreatedPaths result;
  auto exec_unit = GenerateExecUnitContent(exec_path);
  // Failures up to the two writes return an empty path list, since nothing is on disk yet.
  if (!exec_unit) return {{}, base::Fail(exec_unit.error())};
  auto net_unit = GenerateNetUnitContent(exec_path);
  if (!net_unit) return {{}, base::Fail(net_unit.error())};
  auto root_user = user_lookup_->LookupUser("root");
  if (!root_user) return {{}, base::Fail(base::Errorf("lookup root uid: %w", root_user.error()))};
  auto root_group = user_lookup_->LookupGroup("root");
  if (!root_group) return {{}, base::Fail(base::Errorf("lookup root gid: %w", root_group.error()))};
  const base::FileOwner root{root_user->uid, *root_group};
  result.status = WriteUnit(kExecUnitPath, *exec_unit, root, result.paths);
  // Tried once the exec unit has succeeded; if this one fails, result.paths still names a newly
  // created exec unit.
  if (result.status) result.status = WriteUnit(kNetUnitPath, *net_unit, root, result.paths);
  return result;
}

base::Status LinuxPlatform::RemoveUnits(const base::Context& ctx) {
  for (std::string_view unit : {kNetUnitPath, kExecUnitPath}) {
    const std::string path(unit);
    Q_TRY(CheckNoSymlinkInPath(*fs_, path));
    // Only a link refuses; a file that cannot be removed passes silently.
    if (fs_->Lstat(path)) (void)fs_->Remove(path);
  }
  (void)DaemonReload(ctx);
  // The reload's result is dropped as well, so a failing systemctl does not make the removal fail.
  return base::Ok();
}

}  // namespace quorlet::node::platform
