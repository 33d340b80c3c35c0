// The fixed paths uninstall takes away whatever the ledger said, and those
// it reports. Removal runs as root over directories the service account
// owns, so it never follows a symbolic link: one at a swept path is
// refused and left, one inside a tree is removed as a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/platform/fs.h"
#include "node/platform/paths/host_paths.h"
#include "node/uninstall/deps.h"

namespace quorlet::node::uninstall {

// Every existing one is removed, whole.
inline constexpr std::string_view kCanonicalSweep[] = {
    platform::kConfigDir, platform::kStateDir, platform::kPreviousExecutableDir,
    platform::kRuntimeDir};
inline constexpr std::string_view kBinaries[] = {platform::kInstalledExecutable,
                                                 platform::kPreviousExecutable};
inline constexpr std::string_view kUnitPaths[] = {platform::kExecUnitPath,
                                                  platform::kNetUnitPath};
// The installed package's; reported, never removed.
inline constexpr std::string_view kPackageOwnedPaths[] = {
    "/usr/bin/quorlet", "/usr/lib/systemd/system/quorlet-exec.service",
    "/usr/lib/systemd/system/quorlet-net.service"};

// Whether something is at path, a dangling link included. Only "does not
// exist" and "not a directory" mean nothing is there: a path that cannot be
// examined may still be there.
bool Exists(platform::FS& fs, const std::string& path);

// Removes the tree at path; nothing there is success. A symbolic link at
// path fails with platform::kErrSymlinkDetected and stays, its target too.
base::Status RemoveTree(platform::FS& fs, const std::string& path);
// The same for a single file.
base::Status RemoveFile(platform::FS& fs, const std::string& path);

// Leftover unit files, then the fixed trees, then the executables; each
// failure is warned about with its path and the sweep goes on. With
// for_later_run the state directory stays, for the ledger in it, and so do
// both executables and the directory of the previous one: without them
// nothing on the host could finish the removal.
void SweepCanonical(const base::Context& ctx, const Deps& deps, bool for_later_run);

// The package-owned paths that exist, in list order.
std::vector<std::string> PresentPackageOwned(platform::FS& fs);
// The fixed paths that still exist: the swept trees, the executables, the
// unit files.
std::vector<std::string> VerifyRemoved(platform::FS& fs);

}  // namespace quorlet::node::uninstall
