/*
 * Installs the service on the host and undoes its own work when a step fails. The order is fixed:
 * checks that change nothing, then the account, the directories, the unit files, the systemd
 * reload and last the ledger. Two lists are kept apart: created holds what this call made and
 * drives the rollback, while listed adds the earlier ledger's paths and is what gets recorded and
 * returned.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/format.h"
#include "node/platform/linux_platform.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/root_only_executable.h"
#include "node/platform/units.h"

namespace quorlet::node::platform {

// Best effort: a failed removal is ignored so that the remaining paths still get their turn. The
// account goes last, and only if this call created it.
void LinuxPlatform::RollbackCreated(const base::Context& ctx,
                                    const std::vector<std::string>& paths, bool user_created) {
  // Last first: unit files before directories, children before parents.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    // Looks at the path itself without following a link; a symlink found there is left in place.
    auto info = fs_->Lstat(*it);
    if (info && !info->IsSymlink()) (void)fs_->Remove(*it);
  }
  if (user_created) (void)RemoveServiceUser(ctx);
}

base::Result<InstallResult> LinuxPlatform::Install(const base::Context& ctx,
                                                   const InstallConfig& config) {
  Q_TRY(ValidateExecPath(config.exec_path));
  // Before any change: the exec unit would run as root what another user
  // could replace.
  Q_TRY(CheckRootOnlyExecutable(*fs_, config.exec_path));
  auto user = EnsureServiceUser(ctx);
  if (!user) return base::Fail(base::Errorf("ensure service user: %w", user.error()));
  const bool user_created = *user;
  // A cancelled installation still takes away what it made, the account
  // included, so it leaves nothing that no ledger records.
  const base::Context rollback_ctx = base::WithoutCancel(ctx);
  auto fail = [&](const std::vector<std::string>& created, base::Error err) {
    RollbackCreated(rollback_ctx, created, user_created);
    return base::Fail(std::move(err));
  };

  CreatedPaths dirs = EnsureDirectories(ctx);
  std::vector<std::string> created = dirs.paths;
  if (!dirs.status) return fail(created, base::Errorf("ensure directories: %w", dirs.status.error()));
  CreatedPaths units = InstallUnits(ctx, config.exec_path);
  // Taken over before the status is checked, because a step that failed halfway still reports the
  // paths it had made.
  created.insert(created.end(), units.paths.begin(), units.paths.end());
  if (!units.status) return fail(created, base::Errorf("install units: %w", units.status.error()));
  if (auto reloaded = DaemonReload(ctx); !reloaded) {
    return fail(created, base::Errorf("daemon reload: %w", reloaded.error()));
  }

  std::vector<std::string> listed = created;
  bool ledger_user_created = user_created;
  // A missing or unreadable ledger is no error; the new one then lists only this call's paths and
  // itself.
  if (auto old = ReadLedger(ctx)) {
    for (const std::string& path : old->created) {
      if (std::find(listed.begin(), listed.end(), path) == listed.end()) listed.push_back(path);
    }
    // Once true this stays true: a second installation finds the account present, but an earlier
    // one had made it.
    ledger_user_created = ledger_user_created || old->user_created;
  }
  if (std::find(listed.begin(), listed.end(), kLedgerPath) == listed.end()) {
    listed.emplace_back(kLedgerPath);
  }
  std::sort(listed.begin(), listed.end());
  // Items of an earlier ledger are not carried over.
  const Ledger ledger{.version = kLedgerVersion, .created = listed,
                      .user_created = ledger_user_created, .items = {}};
  if (auto written = WriteLedger(ctx, ledger); !written) {
    return fail(created, base::Errorf("write ledger: %w", written.error()));
  }
  return InstallResult{.user_created = user_created, .created_paths = std::move(listed)};
}

}  // namespace quorlet::node::platform
