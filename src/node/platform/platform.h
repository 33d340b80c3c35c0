// The host platform: every change the system makes to a host (the service
// account, the managed directories, the systemd units, the install ledger)
// is one operation of a Platform, standing on three seams, the file system
// (FS), external commands (Runner) and the account database (UserLookup).
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/platform/errors.h"
#include "node/platform/fs.h"
#include "node/platform/ledger.h"
#include "node/platform/runner.h"
#include "node/platform/user_lookup.h"

namespace quorlet::node::platform {

struct InstallConfig {
  std::string exec_path;  // the executable the units start
};

struct InstallResult {
  bool user_created = false;  // this call created the service user
  // What the ledger now lists, sorted: earlier installations' paths and
  // the ledger's own included.
  std::vector<std::string> created_paths;
};

struct UninstallConfig {
  bool purge = false;  // remove directories with everything in them
};

struct UninstallResult {
  // The ledger said an installation created the service user, and this
  // call deleted it.
  bool user_removed = false;
  // Every listed path that is gone, in the order handled; one that was
  // already missing included.
  std::vector<std::string> removed_paths;
  // The directories kept because they still hold files, and the exec and
  // state directories and the previous executable's kept with them.
  std::vector<std::string> preserved_paths;
};

// The paths an operation created, returned also beside its failure so the
// caller can undo them.
struct CreatedPaths {
  std::vector<std::string> paths;
  base::Status status;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // systemd's units: one systemctl command each, the runner's error wrapped.
  virtual base::Status DaemonReload(const base::Context& ctx) = 0;
  virtual base::Status DisableUnits(const base::Context& ctx) = 0;
  virtual base::Status EnableUnits(const base::Context& ctx) = 0;
  virtual base::Status StartUnits(const base::Context& ctx) = 0;
  virtual base::Status StopUnits(const base::Context& ctx) = 0;

  // Writes both unit files for the executable; the list holds those that
  // did not exist before.
  virtual CreatedPaths InstallUnits(const base::Context& ctx, std::string_view exec_path) = 0;
  // Deletes both unit files and reloads systemd; only a symbolic link
  // fails it.
  virtual base::Status RemoveUnits(const base::Context& ctx) = 0;

  // The service account "quorlet" and its group.
  virtual base::Result<bool> ServiceUserExists(const base::Context& ctx) = 0;
  // True when this call created the user.
  virtual base::Result<bool> EnsureServiceUser(const base::Context& ctx) = 0;
  virtual base::Status RemoveServiceUser(const base::Context& ctx) = 0;

  // Creates the missing managed directories with their modes and owners,
  // and sets some existing ones back to theirs.
  virtual CreatedPaths EnsureDirectories(const base::Context& ctx) = 0;
  // Removes managed directories, deepest first, each only when empty.
  virtual base::Status RemoveDirectories(const base::Context& ctx,
                                         const std::vector<std::string>& paths) = 0;

  // The host's machine hash: 43 characters of unpadded base64url.
  virtual base::Result<std::string> MachineHash(const base::Context& ctx) = 0;

  // The whole installation: account, directories, units, a reload of
  // systemd and the ledger; on failure what this call created is removed.
  // An executable that a user other than root could replace is refused
  // before anything is changed.
  virtual base::Result<InstallResult> Install(const base::Context& ctx,
                                              const InstallConfig& config) = 0;

  // The install ledger. A missing one is base::kErrNotExist itself.
  virtual base::Result<Ledger> ReadLedger(const base::Context& ctx) = 0;
  virtual base::Status WriteLedger(const base::Context& ctx, const Ledger& ledger) = 0;
  virtual base::Status RemoveLedger(const base::Context& ctx) = 0;

  // Takes away what the ledger lists, and nothing else: stops and disables
  // the units, removes the listed paths deepest first, the service user
  // when an installation created it, and last the ledger, the exec and the
  // state directory and the previous executable's directory. Whatever
  // stays is listed in a rewritten ledger, so a later call can finish. No
  // ledger: an empty result.
  virtual base::Result<UninstallResult> Uninstall(const base::Context& ctx,
                                                  const UninstallConfig& config) = 0;
};

// What the options of New fill; an unset seam is null.
struct PlatformOptions {
  std::shared_ptr<Runner> runner;
  std::shared_ptr<FS> fs;
  std::string root_dir;
  std::shared_ptr<UserLookup> user_lookup;
};

using Option = std::function<void(PlatformOptions&)>;

Option WithRunner(std::shared_ptr<Runner> runner);
// Used as given, whatever WithRootDir says.
Option WithFS(std::shared_ptr<FS> fs);
// The root of the default file system.
Option WithRootDir(std::string root_dir);
Option WithUserLookup(std::shared_ptr<UserLookup> user_lookup);

// Applies the options in order, then fills each missing seam with its
// default: an ExecRunner, an OSFS under the root directory, an OSUserLookup.
std::unique_ptr<Platform> New(std::initializer_list<Option> options = {});

}  // namespace quorlet::node::platform
