#include "node/uninstall/backup.h"

#include <cerrno>

#include "base/format.h"
#include "base/time.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/stale_temps.h"

namespace quorlet::node::uninstall {
namespace {

constexpr std::string_view kBackupDir = "/var/lib";
// Never taken for an archive, even cut short by a kill; and no archive,
// even one an operator renamed, ever has a name of this pattern.
constexpr std::string_view kTempPattern = ".quorlet-audit-backup-*.tmp";
// The daemons write while the backup is taken: a file caught growing is
// read again from the start of a new walk this many times in all.
constexpr int kAttempts = 3;
// Backups of one day before the names give out.
constexpr int kNamesPerDay = 100;

// One archive in a new temporary file, moved to the day's first free name.
// A file caught changing comes back as ErrSizeChanged, nothing left behind.
base::Result<std::string> WriteBackup(platform::FS& fs, const base::Clock& clock,
                                      const std::vector<RecordFile>& records) {
  auto temp = fs.CreateTemp(std::string(kBackupDir), kTempPattern);
  if (!temp) return base::Fail(base::Errorf("create temp backup: %w", temp.error()));
  platform::TempFile& file = **temp;
  const std::string temp_name = file.Name();
  const auto drop = [&](base::Error err) {
    (void)fs.Remove(temp_name);
    return base::Fail(std::move(err));
  };
  if (auto written = WriteArchive(file, fs, platform::kStateDir, DirectorySet(records), records);
      !written) {
    (void)file.Close();
    return drop(written.error());
  }
  if (auto synced = file.Sync(); !synced) {
    (void)file.Close();
    return drop(base::Errorf("sync backup: %w", synced.error()));
  }
  if (auto closed = file.Close(); !closed) {
    return drop(base::Errorf("close backup: %w", closed.error()));
  }
  // An earlier backup of the same day holds another node's history: never
  // replaced, the next free name is taken instead.
  for (int nth = 1;; ++nth) {
    const std::string path = AuditBackupPath(clock, nth);
    auto renamed = fs.RenameNoReplace(temp_name, path);
    if (renamed) return path;
    if (base::FindErrno(renamed.error()) != EEXIST || nth == kNamesPerDay) {
      return drop(base::Errorf("rename backup to %s: %w", path, renamed.error()));
    }
  }
}

}  // namespace

std::string AuditBackupPath(const base::Clock& clock, int nth) {
  const std::string date = base::FormatRFC3339Seconds(clock.Now()).substr(0, 10);
  const std::string suffix = nth > 1 ? base::Format("-%d", nth) : std::string();
  return base::Format("%s/quorlet-audit-backup-%s%s.tar.zst", kBackupDir, date, suffix);
}

void RemoveBackupLeftovers(platform::FS& fs) {
  platform::RemoveStaleTemps(fs, std::string(kBackupDir), kTempPattern);
}

base::Result<std::string> BackupRecords(const base::Context&, bool keep_data, const Deps& deps) {
  if (deps.fs == nullptr) return base::Fail(base::Error("uninstall: no file system"));
  platform::FS& fs = *deps.fs;
  const base::Clock& clock = deps.clock != nullptr ? *deps.clock : base::SystemClock();
  for (int attempt = 1;; ++attempt) {
    auto records = RecordFiles(fs, std::string(platform::kAuditDir), "exec/audit/");
    if (!records) return base::Fail(records.error());
    if (keep_data) {
      auto metrics = RecordFiles(fs, std::string(platform::kMetricsDir), "exec/metrics/");
      if (!metrics) return base::Fail(metrics.error());
      records->insert(records->end(), metrics->begin(), metrics->end());
    }
    if (records->empty()) return std::string();
    auto written = WriteBackup(fs, clock, *records);
    if (written || attempt == kAttempts || !base::Is(written.error(), ErrSizeChanged)) {
      return written;
    }
  }
}

}  // namespace quorlet::node::uninstall
