/*
 * Keeps the managed paths in one constant array, which ManagedPaths copies and IsManagedPath
 * searches.
 */
#include "node/platform/managed_paths.h"

#include <algorithm>
#include <array>

#include "node/platform/paths/host_paths.h"

namespace quorlet::node::platform {
namespace {

// The count must equal the number of entries: a larger one would add empty views, and
// IsManagedPath("") would become true.
constexpr std::array<std::string_view, 11> kManagedPaths = {
    kConfigDir,  kStateDir,   kNetDir,
    kExecDir,    kAuditDir,   kMetricsDir,
    kLedgerPath, kPreviousExecutableDir, kRuntimeDir,
    kExecUnitPath, kNetUnitPath,
};

}  // namespace

std::vector<std::string> ManagedPaths() {
  return std::vector<std::string>(kManagedPaths.begin(), kManagedPaths.end());
}

bool IsManagedPath(std::string_view path) {
  return std::find(kManagedPaths.begin(), kManagedPaths.end(), path) != kManagedPaths.end();
}

}  // namespace quorlet::node::platform
