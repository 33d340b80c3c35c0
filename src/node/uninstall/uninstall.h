// The uninstall procedure: after the operator's confirmation it offers the
// central service a removal notice, handles the ledger's extra items, keeps
// the audit records in a backup, has the platform tear the node down,
// sweeps the paths that must not survive, and reports what is left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "node/uninstall/deps.h"

namespace quorlet::node::uninstall {

inline const base::Error ErrCancelled{"uninstall: cancelled by operator"};
inline const base::Error ErrNoRemover{"uninstall: item kind has no remover in this version"};
inline const base::Error ErrRootRequired{"uninstall: root privileges required"};

struct Options {
  // Ask nothing: every question takes its default, database items stay.
  bool yes = false;
  // Back up without asking, the metrics records included.
  bool keep_data = false;
  // No audit question and no backup.
  bool purge = false;
};

struct Result {
  // Never with the notifier of this system, which has no transport.
  bool notified = false;
  std::vector<std::string> items_removed;  // ledger item names
  std::vector<std::string> items_kept;
  std::string backup_path;  // empty: none written
  // The operator chose to delete the audit records.
  bool audit_deleted = false;
  // From the platform's teardown.
  std::vector<std::string> removed_paths;
  std::vector<std::string> preserved_paths;
  bool user_removed = false;
  // The fixed paths that still exist after the sweep.
  std::vector<std::string> remaining;
  // The installed package's paths that exist; never removed.
  std::vector<std::string> package_owned;
};

// What Run gives: no result for a missing seam or an unreadable first
// confirmation; the empty result with ErrCancelled when declined; the
// result so far with any later failure.
struct Outcome {
  std::optional<Result> result;
  base::Status status;
};

// From the teardown on, trouble is reported through Deps::warn and
// Result::remaining, never as an error.
Outcome Run(const base::Context& ctx, const Options& options, const Deps& deps);

// ErrRootRequired unless euid is 0.
base::Status CheckRoot(int euid);

// Removes no item: every call fails with ErrNoRemover.
class DefaultItemRemover final : public ItemRemover {
 public:
  base::Status RemoveItem(const base::Context& ctx, const platform::LedgerItem& item) override;
};

}  // namespace quorlet::node::uninstall
