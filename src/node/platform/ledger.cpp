/*
 * Reads, writes and removes the install ledger on disk. ValidateLedger stands on both sides: a
 * decoded file must pass it before the caller gets the ledger, and the caller's ledger must pass
 * it before the disk is touched. Reading, writing and removing each refuse a path with a symbolic
 * link in it before they touch the ledger file. Writing encodes everything in memory, makes the
 * directories, looks up root's ids and leaves the swap of old for new to ReplaceFile.
 */
#include "node/platform/ledger.h"

#include <string>

#include "base/format.h"
#include "base/fs.h"
#include "base/utf8.h"
#include "node/platform/directories.h"
#include "node/platform/errors.h"
#include "node/platform/linux_platform.h"
#include "node/platform/managed_paths.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/symlink_check.h"
#include "node/platform/temp_name.h"

namespace quorlet::node::platform {
namespace {

// The error of a failed replacement, by the step that failed.
base::Error WriteFailure(const base::ReplaceFailure& failure) {
  const base::Error& cause = failure.cause;
  switch (failure.step) {
    case base::ReplaceStep::kOpenDir:
    case base::ReplaceStep::kCreate:
      return base::Errorf("create temp ledger: %w", cause);
    case base::ReplaceStep::kWrite:
      return base::Errorf("write temp ledger: %w", cause);
    case base::ReplaceStep::kChown:
      return base::Errorf("chown temp ledger: %w", cause);
    case base::ReplaceStep::kChmod:
      return base::Errorf("chmod temp ledger: %w", cause);
    case base::ReplaceStep::kSync:
      return base::Errorf("sync temp ledger: %w", cause);
    case base::ReplaceStep::kClose:
      return base::Errorf("close temp ledger: %w", cause);
    case base::ReplaceStep::kCheck:
    case base::ReplaceStep::kRename:
      return base::Errorf("rename temp ledger to %s: %w", kLedgerPath, cause);
    // The rename is already done at this step, so this error can come back with the new ledger in
    // place.
    case base::ReplaceStep::kSyncDir:
      return base::Errorf("sync ledger parent dir: %w", cause);
  }
  return cause;
}

}  // namespace

bool ValidItemKind(std::string_view kind) {
  return kind == "db" || kind == "account" || kind == "firewall";
}

base::Status ValidateLedger(const Ledger& ledger) {
  // Checked before the paths, so version 0 with a created path of "/tmp" is reported as a version
  // error. A ledger whose version was never set fails here too, the default being 0.
  if (ledger.version != kLedgerVersion) {
    return base::Fail(base::Errorf("%w: unsupported version %d (expected %d)",
                                   kErrInvalidLedgerContent, ledger.version, kLedgerVersion));
  }
  for (const std::string& path : ledger.created) {
    const std::string clean = base::CleanPath(path);
    if (!clean.starts_with('/')) {
      return base::Fail(base::Errorf("%w: path %q must be absolute", kErrPathOutsideAllowlist, path));
    }
    // A path is refused, not corrected: "/etc/quorlet/" cleans to "/etc/quorlet" and fails.
    // Duplicates and any order pass.
    if (clean != path) {
      return base::Fail(base::Errorf("%w: path %q is not canonical (clean: %q)",
                                     kErrPathOutsideAllowlist, path, clean));
    }
    if (!IsManagedPath(clean)) {
      return base::Fail(
          base::Errorf("%w: path %q is not in closed allowlist", kErrPathOutsideAllowlist, clean));
    }
  }
  for (const LedgerItem& item : ledger.items) {
    if (!ValidItemKind(item.kind)) {
      return base::Fail(
          base::Errorf("%w: item kind %q is unknown", kErrInvalidLedgerContent, item.kind));
    }
    if (base::TrimUnicodeSpace(item.name).empty()) {
      return base::Fail(
          base::Errorf("%w: item kind %q has an empty name", kErrInvalidLedgerContent, item.kind));
    }
  }
  return base::Ok();
}

base::Result<Ledger> LinuxPlatform::ReadLedger(const base::Context&) {
  const std::string path(kLedgerPath);
  Q_TRY(CheckNoSymlinkInPath(*fs_, path));
  // Looking first separates a missing file from one that cannot be read; ReadFile's own errors get
  // a prefix.
  if (auto info = fs_->Lstat(path); !info) {
    // Callers tell "not installed" by this error itself.
    if (base::Is(info.error(), base::kErrNotExist)) return base::Fail(base::kErrNotExist);
    return base::Fail(base::Errorf("lstat %s: %w", path, info.error()));
  }
  auto content = fs_->ReadFile(path);
  if (!content) return base::Fail(base::Errorf("read ledger: %w", content.error()));
  auto ledger = DecodeLedger(*content);
  // Both errors are wrapped, so base::Is finds kErrInvalidLedgerContent while the text still tells
  // what the decoder met.
  if (!ledger) {
    return base::Fail(
        base::Errorf("%w: unmarshal ledger: %w", kErrInvalidLedgerContent, ledger.error()));
  }
  Q_TRY(ValidateLedger(*ledger));
  return ledger;
}

base::Status LinuxPlatform::WriteLedger(const base::Context&, const Ledger& ledger) {
  // Refused content must leave the host as it was, so this comes before any directory is made.
  Q_TRY(ValidateLedger(ledger));
  const std::string path(kLedgerPath);
  Q_TRY(CheckNoSymlinkInPath(*fs_, path));
  auto data = EncodeLedger(ledger);
  if (!data) return base::Fail(base::Errorf("marshal ledger: %w", data.error()));
  const std::string dir = base::DirName(path);
  // MkdirAll below asks for 0700, which would shut other users out of the parent if it made that
  // too; the parent therefore gets its own step first.
  if (auto parent = EnsureParentTraversable(*fs_, dir); !parent) {
    return base::Fail(base::Errorf("mkdir ledger parent: %w", parent.error()));
  }
  if (auto made = fs_->MkdirAll(dir, 0700); !made) {
    return base::Fail(base::Errorf("mkdir ledger dir: %w", made.error()));
  }
  auto root_user = user_lookup_->LookupUser("root");
  if (!root_user) return base::Fail(base::Errorf("lookup root uid: %w", root_user.error()));
  auto root_group = user_lookup_->LookupGroup("root");
  if (!root_group) return base::Fail(base::Errorf("lookup root gid: %w", root_group.error()));
  auto temp_name = [name = base::BaseName(path)](int) -> base::Result<std::string> {
    Q_ASSIGN_OR_RETURN(std::string number, RandomNumberText());
    return name + ".tmp." + number;
  };
  // create_mode keeps the temporary file private from the start; mode then sets the final bits
  // regardless of the umask. The file is flushed before the rename and the directory after it, so
  // that a crash does not leave the name pointing at unwritten data.
  auto replaced = fs_->ReplaceFile(path, *data,
                                   base::ReplaceOptions{.temp_name = temp_name,
                                                        .create_mode = 0600,
                                                        .owner = base::FileOwner{root_user->uid,
                                                                                 *root_group},
                                                        .mode = 0600,
                                                        .sync_file = true,
                                                        .sync_dir = true});
  if (!replaced) return base::Fail(WriteFailure(replaced.error()));
  return base::Ok();
}

base::Status LinuxPlatform::RemoveLedger(const base::Context&) {
  const std::string path(kLedgerPath);
  Q_TRY(CheckNoSymlinkInPath(*fs_, path));
  auto info = fs_->Lstat(path);
  if (info) return fs_->Remove(path);
  // Nothing to remove counts as success, so removal can be repeated.
  if (base::Is(info.error(), base::kErrNotExist)) return base::Ok();
  return base::Fail(base::Errorf("lstat %s: %w", path, info.error()));
}

}  // namespace quorlet::node::platform
