// The one Platform: Linux with systemd. Its operations live in the files
// of their subject (units, service account, directories, ledger, machine
// hash, installation); this header is for those files, callers use New.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "node/platform/directories.h"
#include "node/platform/platform.h"

namespace quorlet::node::platform {

class LinuxPlatform final : public Platform {
 public:
  LinuxPlatform(std::shared_ptr<Runner> runner, std::shared_ptr<FS> fs,
                std::shared_ptr<UserLookup> user_lookup)
      : runner_(std::move(runner)), fs_(std::move(fs)), user_lookup_(std::move(user_lookup)) {}

  base::Status DaemonReload(const base::Context& ctx) override;
  base::Status DisableUnits(const base::Context& ctx) override;
  base::Status EnableUnits(const base::Context& ctx) override;
  base::Status StartUnits(const base::Context& ctx) override;
  base::Status StopUnits(const base::Context& ctx) override;
  CreatedPaths InstallUnits(const base::Context& ctx, std::string_view exec_path) override;
  base::Status RemoveUnits(const base::Context& ctx) override;

  base::Result<bool> ServiceUserExists(const base::Context& ctx) override;
  base::Result<bool> EnsureServiceUser(const base::Context& ctx) override;
  base::Status RemoveServiceUser(const base::Context& ctx) override;

  CreatedPaths EnsureDirectories(const base::Context& ctx) override;
  base::Status RemoveDirectories(const base::Context& ctx,
                                 const std::vector<std::string>& paths) override;

  base::Result<std::string> MachineHash(const base::Context& ctx) override;

  base::Result<InstallResult> Install(const base::Context& ctx,
                                      const InstallConfig& config) override;

  base::Result<Ledger> ReadLedger(const base::Context& ctx) override;
  base::Status WriteLedger(const base::Context& ctx, const Ledger& ledger) override;
  base::Status RemoveLedger(const base::Context& ctx) override;

  base::Result<UninstallResult> Uninstall(const base::Context& ctx,
                                          const UninstallConfig& config) override;

 private:
  // One systemctl command; its failure reads "systemctl <what>: %w".
  base::Status Systemctl(const base::Context& ctx, std::string_view what,
                         std::vector<std::string> args);
  // Writes one unit file; its path joins `created` when it is new.
  base::Status WriteUnit(std::string_view path, std::string_view content, const base::FileOwner& root,
                         std::vector<std::string>& created);
  base::Status RepairDirectory(const std::string& path, const FileInfo& info,
                               const DirectorySpec& row);
  base::Result<std::string> ReadMachineID();
  // Removes what an installation created, last first, never through a
  // link and never a directory that is not empty; then the service user
  // when it was created. Failures are passed over.
  void RollbackCreated(const base::Context& ctx, const std::vector<std::string>& paths,
                       bool user_created);
  // Writes the ledger of what an uninstall leaves: `remaining`, plus the
  // ledger and the exec directory when `read` listed them (writing the
  // ledger brings both back), sorted, without items. A failed write is
  // passed over.
  void RewriteRemainingLedger(const base::Context& ctx, const Ledger& read,
                              std::vector<std::string> remaining, bool user_created);

  std::shared_ptr<Runner> runner_;
  std::shared_ptr<FS> fs_;
  std::shared_ptr<UserLookup> user_lookup_;
};

}  // namespace quorlet::node::platform
