// The audit backup: before uninstall removes /var/lib/quorlet it keeps the
// audit records, and on request the metrics records, in one tar archive
// compressed with Zstandard beside that directory, laid out as they were
// under it. The daemons still run while it is taken, so files may change,
// come and go under the walk.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/platform/fs.h"
#include "node/uninstall/deps.h"

namespace quorlet::node::uninstall {

// Matches WriteArchive's "size changed while archiving %s": a file was
// being written to while it was read.
inline const base::Error ErrSizeChanged{"size changed while archiving"};

// One entry found under a backed-up directory.
struct RecordFile {
  std::string path;  // on the host
  std::string name;  // in the archive: the walk's prefix and the path below its directory
  int64_t size = 0;  // of a regular file when it was found; 0 for a directory
  bool dir = false;  // a subdirectory

  friend bool operator==(const RecordFile&, const RecordFile&) = default;
};

// "/var/lib/quorlet-audit-backup-YYYY-MM-DD.tar.zst" for the clock's UTC
// date; from the second on, the nth name of that day gets "-n" before
// ".tar.zst".
std::string AuditBackupPath(const base::Clock& clock, int nth = 1);

// The entries below dir, directories first, each group by name. Leaves out
// temporary files ("*.tmp"), special files and what vanished after the
// listing; a missing dir gives none. A symbolic link, dir itself included,
// fails with platform::kErrSymlinkDetected and its path.
base::Result<std::vector<RecordFile>> RecordFiles(platform::FS& fs, const std::string& dir,
                                                  std::string_view prefix);

// "exec" and the archive parent of every record.
std::set<std::string> DirectorySet(const std::vector<RecordFile>& records);

// Writes the tar stream compressed with Zstandard into out: the directory
// entries (0700), then the file records (0600) read through fs, named
// relative to root. A file whose size differs from its record fails with
// "size changed while archiving %s"; one that vanished is left out.
base::Status WriteArchive(platform::TempFile& out, platform::FS& fs, std::string_view root,
                          const std::set<std::string>& dirs,
                          const std::vector<RecordFile>& records);

// Removes the temporary files that backups killed before their end left
// beside the archives; never an archive.
void RemoveBackupLeftovers(platform::FS& fs);

// The audit records (and with keep_data the metrics records) in a new
// archive; its path, or "" when there was nothing to keep. A failure
// leaves no temporary file and never touches an earlier archive. Uses only
// the file system and the clock of deps.
base::Result<std::string> BackupRecords(const base::Context& ctx, bool keep_data,
                                        const Deps& deps);

}  // namespace quorlet::node::uninstall
