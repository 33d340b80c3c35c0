/*
 * Removes the fixed paths of an installation and reports what is left. Each removal first examines
 * the path itself with Lstat, so that a link is refused before anything is deleted and a path
 * already gone counts as success. The sweep turns failures into warnings and returns nothing;
 * VerifyRemoved shows the outcome by examining the same lists again.
 */
#include "node/uninstall/sweep.h"

#include <cerrno>
#include <span>

#include "base/format.h"
#include "node/platform/errors.h"

namespace quorlet::node::uninstall {
namespace {

// ENOTDIR means that a parent component is no directory, so nothing can lie below it.
bool IsAbsent(const base::Error& err) {
  const int code = base::FindErrno(err);
  return code == ENOENT || code == ENOTDIR;
}

// The path itself, examined: nothing there (false), something that is not
// a link (true), or the refusal of a link.
base::Result<bool> Present(platform::FS& fs, const std::string& path) {
  auto info = fs.Lstat(path);
  if (!info) {
    if (IsAbsent(info.error())) return false;
    return base::Fail(info.error());
  }
  if (info->IsSymlink()) {
    return base::Fail(base::Errorf("%w: %s", platform::kErrSymlinkDetected, path));
  }
  return true;
}

// What a later run needs to finish: the state directory with the ledger,
// and the executables that can run it.
bool KeptForALaterRun(std::string_view path) {
  return path == platform::kStateDir || path == platform::kPreviousExecutableDir ||
         path == platform::kInstalledExecutable || path == platform::kPreviousExecutable;
}

}  // namespace

bool Exists(platform::FS& fs, const std::string& path) {
  auto info = fs.Lstat(path);
  return info || !IsAbsent(info.error());
}

base::Status RemoveTree(platform::FS& fs, const std::string& path) {
  Q_ASSIGN_OR_RETURN(const bool present, Present(fs, path));
  if (!present) return base::Ok();
  // Relative to open directories: a link inside goes as a link.
  return fs.RemoveAll(path);
}

base::Status RemoveFile(platform::FS& fs, const std::string& path) {
  Q_ASSIGN_OR_RETURN(const bool present, Present(fs, path));
  if (!present) return base::Ok();
  // The file may go between the look and the removal; that too is success.
  if (auto removed = fs.Remove(path); !removed && !IsAbsent(removed.error())) return removed;
  return base::Ok();
}

void SweepCanonical(const base::Context& ctx, const Deps& deps, bool for_later_run) {
  platform::FS& fs = *deps.fs;
  bool units = false;
  // Stops examining at the first unit found: one RemoveUnits call is made, whether one or both
  // exist.
  for (std::string_view unit : kUnitPaths) units = units || Exists(fs, std::string(unit));
  if (units && !deps.platform->RemoveUnits(ctx)) {
    Emit(deps, "cli.uninstall.remove_failed", {"systemd units"});
  }
  for (std::string_view dir : kCanonicalSweep) {
    // For a later run this leaves the configuration and runtime directories to remove, and the
    // loop over the executables below removes nothing.
    if (for_later_run && KeptForALaterRun(dir)) continue;
    if (!RemoveTree(fs, std::string(dir))) {
      Emit(deps, "cli.uninstall.remove_failed", {std::string(dir)});
    }
  }
  // In a full sweep the previous executable has normally gone with its directory by now, which
  // RemoveFile takes as success.
  for (std::string_view file : kBinaries) {
    if (for_later_run && KeptForALaterRun(file)) continue;
    if (!RemoveFile(fs, std::string(file))) {
      Emit(deps, "cli.uninstall.remove_failed", {std::string(file)});
    }
  }
}

std::vector<std::string> PresentPackageOwned(platform::FS& fs) {
  std::vector<std::string> present;
  for (std::string_view path : kPackageOwnedPaths) {
    if (Exists(fs, std::string(path))) present.emplace_back(path);
  }
  return present;
}

std::vector<std::string> VerifyRemoved(platform::FS& fs) {
  std::vector<std::string> remaining;
  // Spans, because arrays of different lengths differ in type. After a sweep for a later run, the
  // kept paths that exist are listed too.
  for (const auto& list : {std::span<const std::string_view>(kCanonicalSweep),
                           std::span<const std::string_view>(kBinaries),
                           std::span<const std::string_view>(kUnitPaths)}) {
    for (std::string_view path : list) {
      if (Exists(fs, std::string(path))) remaining.emplace_back(path);
    }
  }
  return remaining;
}

}  // namespace quorlet::node::uninstall
