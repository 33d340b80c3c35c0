// Teardown: takes away what installations created, as the ledger lists it.
// The ledger, the exec directory it lives in, the state directory above
// that and the previous executable's directory go last, after the service
// account, so a run that stops early still has a ledger to finish from and
// an executable to finish with.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "node/platform/linux_platform.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/symlink_check.h"

namespace quorlet::node::platform {
namespace {

bool Holds(const std::vector<std::string>& list, std::string_view path) {
  return std::find(list.begin(), list.end(), path) != list.end();
}

void AddOnce(std::vector<std::string>& list, std::string_view path) {
  if (!Holds(list, path)) list.emplace_back(path);
}

// These paths are kept out of the main removal loop and are handled after the service account.
bool IsFinal(std::string_view path) {
  return path == kLedgerPath || path == kExecDir || path == kStateDir ||
         path == kPreviousExecutableDir;
}

// What happened to one directory the run tried to remove.
enum class Outcome { kRemoved, kPreserved };

}  // namespace

// Records what a later run still has to remove. `read` is the ledger as it was loaded, and the
// items are dropped. A failed write is ignored, so the caller's own result stands.
void LinuxPlatform::RewriteRemainingLedger(const base::Context& ctx, const Ledger& read,
                                           std::vector<std::string> remaining,
                                           bool user_created) {
  // The new ledger recreates the exec directory it is written into; listing
  // it keeps a later run from leaving that directory behind.
  for (std::string_view path : {kLedgerPath, kExecDir}) {
    if (Holds(read.created, path)) AddOnce(remaining, path);
  }
  std::sort(remaining.begin(), remaining.end());
  (void)WriteLedger(ctx, Ledger{.version = kLedgerVersion,
                                .created = std::move(remaining),
                                .user_created = user_created,
                                .items = {}});
}

// Works in phases: stop the units, check all listed paths, remove the ordinary ones, remove the
// account, then the final paths. Failures of the removal phases first rewrite the ledger with what
// is left, so the call can be repeated.
base::Result<UninstallResult> LinuxPlatform::Uninstall(const base::Context& ctx,
                                                       const UninstallConfig& config) {
  (void)StopUnits(ctx);
  (void)DisableUnits(ctx);
  auto read = ReadLedger(ctx);
  if (!read) {
    // Without a ledger nothing is known to be created here, so nothing is removed and the call
    // succeeds.
    if (base::Is(read.error(), base::kErrNotExist)) return UninstallResult{};
    return base::Fail(base::Errorf("read ledger: %w", read.error()));
  }
  const Ledger& ledger = *read;
  // All paths are checked before the first removal, so a link anywhere in the list leaves the
  // files untouched.
  for (const std::string& path : ledger.created) Q_TRY(CheckNoSymlinkInPath(*fs_, path));

  // Longest first puts every path before its parents; equal lengths keep
  // the ledger's order.
  std::vector<std::string> order;
  for (const std::string& path : ledger.created) {
    if (!IsFinal(path)) order.push_back(path);
  }
  // A parent is always shorter than what lies below it: "/var/lib/quorlet/exec/audit" (27
  // characters) comes before "/var/lib/quorlet/net" (20).
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  UninstallResult result;
  std::vector<std::string> preserved;
  // The exec directory precedes the state directory that contains it, because the last loop
  // removes them in this order.
  const auto listed_dirs = [&] {
    std::vector<std::string> dirs;
    for (std::string_view dir : {kExecDir, kStateDir, kPreviousExecutableDir}) {
      if (Holds(ledger.created, dir)) dirs.emplace_back(dir);
    }
    return dirs;
  };

  // Removes one directory: whole with purge, else only when empty.
  const auto remove_dir = [&](const std::string& path) -> base::Result<Outcome> {
    if (config.purge) {
      if (auto removed = fs_->RemoveAll(path); !removed) {
        return base::Fail(base::Errorf("purge %s: %w", path, removed.error()));
      }
      return Outcome::kRemoved;
    }
    auto removed = fs_->Remove(path);
    // A directory that is already missing counts as removed, so a repeated run gets past it.
    if (removed || base::Is(removed.error(), base::kErrNotExist)) return Outcome::kRemoved;
    if (IsDirNotEmpty(removed.error())) return Outcome::kPreserved;
    return base::Fail(base::Errorf("remove directory %s: %w", path, removed.error()));
  };

  bool unit_present = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string& path = order[i];
    // Lists the failed path and all after it, the directories preserved so far and the final
    // directories. The account has not been touched yet, so user_created keeps its value.
    const auto stop = [&](base::Error err) {
      std::vector<std::string> remaining(order.begin() + static_cast<ptrdiff_t>(i), order.end());
      remaining.insert(remaining.end(), preserved.begin(), preserved.end());
      for (std::string& dir : listed_dirs()) remaining.push_back(std::move(dir));
      RewriteRemainingLedger(ctx, ledger, std::move(remaining), ledger.user_created);
      return base::Fail(std::move(err));
    };
    auto info = fs_->Lstat(path);
    if (!info) {
      if (base::Is(info.error(), base::kErrNotExist)) {
        result.removed_paths.push_back(path);
        continue;
      }
      return stop(base::Errorf("lstat %s: %w", path, info.error()));
    }
    // Set only once Lstat has found the file: a unit that was already gone needs no reload.
    if (path.ends_with(".service")) unit_present = true;
    if (info->IsDir()) {
      auto outcome = remove_dir(path);
      if (!outcome) return stop(outcome.error());
      (*outcome == Outcome::kRemoved ? result.removed_paths : preserved).push_back(path);
      continue;
    }
    if (auto removed = fs_->Remove(path);
        !removed && !base::Is(removed.error(), base::kErrNotExist)) {
      return stop(base::Errorf("remove file %s: %w", path, removed.error()));
    }
    result.removed_paths.push_back(path);
  }
  if (unit_present) (void)DaemonReload(ctx);

  if (ledger.user_created) {
    if (auto removed = RemoveServiceUser(ctx); !removed) {
      std::vector<std::string> remaining = preserved;
      for (std::string& dir : listed_dirs()) remaining.push_back(std::move(dir));
      // user_created stays true, so that the next run tries the account again.
      RewriteRemainingLedger(ctx, ledger, std::move(remaining), true);
      return base::Fail(base::Errorf("remove service user: %w", removed.error()));
    }
  }
  result.user_removed = ledger.user_created;

  // Something was kept, so the ledger has to survive and the final paths are not tried. They are
  // reported as preserved too, and user_created is now false because the account step is done.
  if (!preserved.empty()) {
    for (std::string& dir : listed_dirs()) AddOnce(preserved, dir);
    std::sort(preserved.begin(), preserved.end());
    RewriteRemainingLedger(ctx, ledger, preserved, false);
    result.preserved_paths = std::move(preserved);
    return result;
  }

  // A ledger that does not list itself is left in place.
  if (Holds(ledger.created, kLedgerPath)) {
    if (auto removed = fs_->Remove(std::string(kLedgerPath));
        !removed && !base::Is(removed.error(), base::kErrNotExist)) {
      std::vector<std::string> remaining{std::string(kLedgerPath)};
      for (std::string& dir : listed_dirs()) remaining.push_back(std::move(dir));
      RewriteRemainingLedger(ctx, ledger, std::move(remaining), false);
      return base::Fail(base::Errorf("remove ledger: %w", removed.error()));
    }
    result.removed_paths.emplace_back(kLedgerPath);
  }
  for (const std::string& dir : listed_dirs()) {
    // Lists the final directories not yet removed, including the one that failed, plus those
    // preserved. The ledger file is already gone if it was listed, so this writes a new one.
    const auto stop = [&](base::Error err) {
      std::vector<std::string> remaining;
      for (const std::string& other : listed_dirs()) {
        if (!Holds(result.removed_paths, other)) remaining.push_back(other);
      }
      for (const std::string& kept : preserved) AddOnce(remaining, kept);
      RewriteRemainingLedger(ctx, ledger, std::move(remaining), false);
      return base::Fail(std::move(err));
    };
    auto info = fs_->Lstat(dir);
    if (!info) {
      if (base::Is(info.error(), base::kErrNotExist)) {
        result.removed_paths.push_back(dir);
        continue;
      }
      return stop(base::Errorf("lstat %s: %w", dir, info.error()));
    }
    auto outcome = remove_dir(dir);
    if (!outcome) return stop(outcome.error());
    (*outcome == Outcome::kRemoved ? result.removed_paths : preserved).push_back(dir);
  }
  // Needed when the last loop itself preserved a directory, such as a state directory with files
  // in it during a run without purge.
  if (!preserved.empty()) {
    RewriteRemainingLedger(ctx, ledger, preserved, false);
    // The rewrite brought the exec directory back: it is not gone.
    const std::string exec_dir(kExecDir);
    // The rewrite may have failed, so the directory is looked up before it is taken off the
    // removed list.
    if (Holds(result.removed_paths, exec_dir) && fs_->Lstat(exec_dir)) {
      std::erase(result.removed_paths, exec_dir);
    }
  }
  result.preserved_paths = std::move(preserved);
  return result;
}

}  // namespace quorlet::node::platform
