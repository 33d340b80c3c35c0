/*
 * Takes a node off its host in one fixed order, filling a single Result on the way. Run checks its
 * dependencies and asks first, then notifies, handles the ledger items and settles the audit
 * records; up to there an unanswered confirmation or a failed backup can still stop it. Once the
 * platform's teardown starts, trouble only becomes a warning, and the sweep and a last look at the
 * disk follow. The state file and the ledger's items are read before the teardown, which may
 * remove both files.
 */
#include "node/uninstall/uninstall.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/format.h"
#include "node/net/state.h"
#include "node/platform/errors.h"
#include "node/platform/paths/host_paths.h"
#include "node/uninstall/backup.h"
#include "node/uninstall/items.h"
#include "node/uninstall/sweep.h"

namespace quorlet::node::uninstall {
namespace {

// The state file's node and workspace; empty when it cannot be read.
net::State NodeState(platform::FS& fs) {
  auto text = fs.ReadRegularFile(std::string(platform::kNetStatePath), net::kMaxStateFileBytes);
  if (!text) return {};
  auto state = net::ParseState(*text);
  // A file that does not parse counts like an unreadable one: the question then shows blanks and
  // the notifier gets an empty ID.
  return state ? std::move(*state) : net::State{};
}

// "n_0123456789" is shown as "n_012345"; an ID of 8 bytes or fewer stays whole.
std::string DisplayNodeID(const std::string& node_id) {
  return node_id.size() > 8 ? node_id.substr(0, 8) : node_id;
}

std::optional<base::Error> MissingSeam(const Options& options, const Deps& deps) {
  if (deps.platform == nullptr) return base::Error("uninstall: no platform");
  if (deps.fs == nullptr) return base::Error("uninstall: no file system");
  if (!deps.text) return base::Error("uninstall: no text function");
  // With yes set neither confirmation is asked, so a null prompter is accepted then.
  if (!options.yes && deps.prompter == nullptr) return base::Error("uninstall: no prompter");
  return std::nullopt;
}

// Asks before anything changes; false when the operator declined.
base::Result<bool> Confirmed(const Deps& deps) {
  std::string host;
  // Without the function, or when it fails, host stays empty and the question is asked all the
  // same.
  if (deps.hostname) {
    if (auto name = deps.hostname()) host = *name;
  }
  const net::State state = NodeState(*deps.fs);
  return deps.prompter->Confirm(
      deps.text("cli.uninstall.confirm", {host, DisplayNodeID(state.node_id), state.workspace}),
      true);
}

void HandleItems(const base::Context& ctx, const Options& options, const Deps& deps,
                 Result& result) {
  auto ledger = deps.platform->ReadLedger(ctx);
  if (ledger) {
    RemoveItems(ctx, options, deps, ledger->items, result);
  } else if (!base::Is(ledger.error(), base::kErrNotExist)) {
    // No ledger means no extra items and no warning; other failures are warned about, and none
    // stops the run.
    Emit(deps,
         base::Is(ledger.error(), platform::kErrInvalidLedgerContent)
             ? "cli.uninstall.ledger_invalid"
             : "cli.uninstall.ledger_unreadable",
         {});
  }
}

// What killed backups left goes first; then the backup unless the records
// go. A failure stops everything.
base::Status KeepRecords(const base::Context& ctx, const Options& options, const Deps& deps,
                         Result& result) {
  RemoveBackupLeftovers(*deps.fs);
  if (options.purge) return base::Ok();
  if (!options.yes && !options.keep_data) {
    // This asks whether to delete the records, with no as the default, so they are kept unless the
    // operator says otherwise.
    auto remove = deps.prompter->Confirm(deps.text("cli.uninstall.confirm_audit", {}), false);
    if (!remove) return base::Fail(base::Errorf("confirm audit: %w", remove.error()));
    if (*remove) {
      result.audit_deleted = true;
      return base::Ok();
    }
  }
  auto path = BackupRecords(ctx, options.keep_data, deps);
  if (!path) return base::Fail(base::Errorf("backup records: %w", path.error()));
  result.backup_path = *path;
  return base::Ok();
}

}  // namespace

base::Status CheckRoot(int euid) {
  if (euid != 0) return base::Fail(ErrRootRequired);
  return base::Ok();
}

Outcome Run(const base::Context& ctx, const Options& options, const Deps& deps) {
  if (auto missing = MissingSeam(options, deps)) return {std::nullopt, base::Fail(*missing)};
  if (!options.yes) {
    auto agreed = Confirmed(deps);
    if (!agreed) return {std::nullopt, base::Fail(base::Errorf("confirm: %w", agreed.error()))};
    if (!*agreed) return {Result{}, base::Fail(ErrCancelled)};
  }
  Result result;
  if (deps.notifier != nullptr) {
    if (deps.notifier->NotifySelfRemove(ctx, NodeState(*deps.fs).node_id)) {
      result.notified = true;
    } else {
      Emit(deps, "cli.uninstall.notify_failed", {});
    }
  }
  HandleItems(ctx, options, deps, result);
  // Returning here leaves the node installed when its records could not be saved, though ledger
  // items may already be gone.
  if (auto kept = KeepRecords(ctx, options, deps, result); !kept) return {result, kept};

  // From here on the procedure runs to its end.
  bool torn_down = false;
  // Purge is set whatever the options say, because the fate of the records is settled by now.
  if (auto torn = deps.platform->Uninstall(ctx, {.purge = true})) {
    torn_down = true;
    result.removed_paths = std::move(torn->removed_paths);
    result.preserved_paths = std::move(torn->preserved_paths);
    result.user_removed = torn->user_removed;
  } else {
    Emit(deps, "cli.uninstall.teardown_failed", {});
  }
  // A ledger the failed teardown left behind lists what it could not take
  // away (the service account, say): the state directory holding it stays,
  // with the executables, so a later run can finish.
  const bool for_later_run = !torn_down && deps.platform->ReadLedger(ctx).has_value();
  SweepCanonical(ctx, deps, for_later_run);
  result.package_owned = PresentPackageOwned(*deps.fs);
  if (!result.package_owned.empty()) {
    Emit(deps, "cli.uninstall.package_owned", {fmt::format("{}", fmt::join(result.package_owned, ", "))});
  }
  // Taken last, so it lists what outlived both teardown and sweep; a path found here does not turn
  // the status into a failure.
  result.remaining = VerifyRemoved(*deps.fs);
  return {std::move(result), base::Ok()};
}

}  // namespace quorlet::node::uninstall
