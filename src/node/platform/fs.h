// The file-system seam of the host platform. Every change the platform
// makes to a host's files goes through an FS, so a test can run it under a
// scratch directory (OSFS with a root) or put a failing one in its place.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/fd.h"
#include "base/replace_file.h"
#include "base/result.h"

namespace quorlet::node::platform {

enum class FileType { kDirectory, kSymlink, kRegular, kOther };

struct FileInfo {
  std::string name;  // the base name
  int64_t size = 0;
  mode_t perm = 0;  // the permission bits
  // The restricted-deletion bit: in such a directory only root, the
  // directory's owner and an entry's own owner may remove or rename that
  // entry, whoever else may write the directory.
  bool sticky = false;
  FileType type = FileType::kOther;
  base::WallTime mod_time;
  uid_t uid = 0;
  gid_t gid = 0;

  bool IsDir() const { return type == FileType::kDirectory; }
  bool IsSymlink() const { return type == FileType::kSymlink; }
};

// One entry of a directory; its full information is Lstat of the joined
// path.
struct DirEntry {
  std::string name;
  FileType type = FileType::kOther;

  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// An open file made by CreateTemp. Its errors are the system's, naming the
// file.
class TempFile {
 public:
  virtual ~TempFile() = default;
  virtual base::Status Close() = 0;
  // The file's path as the system knows it: already under the FS's root,
  // so passing it back to the FS leaves it unchanged.
  virtual const std::string& Name() const = 0;
  // Bytes read into buf; 0 at the end of the file.
  virtual base::Result<size_t> Read(std::span<uint8_t> buf) = 0;
  virtual base::Status Sync() = 0;
  virtual base::Status Write(base::ByteView data) = 0;
};

// Each operation maps its paths through Resolve. Failures read "<op> %s:
// %w" with the caller's path and the system's error for the resolved path,
// which keeps its errno (base::kErrNotExist matches a missing path).
class FS {
 public:
  virtual ~FS() = default;
  // "chmod %s: %w"
  virtual base::Status Chmod(const std::string& path, mode_t mode) = 0;
  // Follows a final symbolic link. "chown %s (%d:%d): %w"
  virtual base::Status Chown(const std::string& path, uid_t uid, gid_t gid) = 0;
  // A new file in dir, opened for reading and writing, created exclusively
  // with mode 0600; named by TempName(pattern). "create_temp in %s: %w"
  virtual base::Result<std::unique_ptr<TempFile>> CreateTemp(const std::string& dir,
                                                             std::string_view pattern) = 0;
  // The path itself, a final symbolic link not followed. "lstat %s: %w"
  virtual base::Result<FileInfo> Lstat(const std::string& path) = 0;
  // Creates the directory and its missing parents with mode (less the
  // file-creation mask); an existing directory is success. "mkdir %s: %w"
  virtual base::Status MkdirAll(const std::string& path, mode_t mode) = 0;
  // The file opened for reading, a final symbolic link followed: how a
  // large file is copied without being held. "open %s: %w"
  virtual base::Result<base::UniqueFd> Open(const std::string& path) = 0;
  // Sorted by name. "read_dir %s: %w"
  virtual base::Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  // "read %s: %w"
  virtual base::Result<std::string> ReadFile(const std::string& path) = 0;
  // A file that a less trusted account may replace (base::ReadRegularFile):
  // a final symbolic link is not followed, a FIFO does not block, anything
  // but a regular file of at most max_bytes is refused. "read %s: %w"
  virtual base::Result<std::string> ReadRegularFile(const std::string& path,
                                                    size_t max_bytes) = 0;
  // One file or one empty directory. "remove %s: %w"
  virtual base::Status Remove(const std::string& path) = 0;
  // The path and everything under it, never following a symbolic link; a
  // missing path is success. "remove_all %s: %w"
  virtual base::Status RemoveAll(const std::string& path) = 0;
  // "rename %s -> %s: %w"
  virtual base::Status Rename(const std::string& from, const std::string& to) = 0;
  // Rename that never replaces: an existing `to` fails it with "file
  // exists" (EEXIST) and stays as it was. "rename %s -> %s: %w"
  virtual base::Status RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // Replaces the file at path with data through a temporary file beside
  // it (base::ReplaceFile); the failing step comes back with the system's
  // error.
  virtual base::ReplaceResult ReplaceFile(const std::string& path, std::string_view data,
                                          const base::ReplaceOptions& options) = 0;
  // The same with the content that `write` puts into the temporary file.
  virtual base::ReplaceResult ReplaceFile(const std::string& path, const base::ContentWriter& write,
                                          const base::ReplaceOptions& options) = 0;
  // The path under the FS's root; never fails.
  virtual std::string Resolve(std::string_view path) const = 0;
  // Follows symbolic links. "stat %s: %w"
  virtual base::Result<FileInfo> Stat(const std::string& path) = 0;
  // Flushes a directory. "open dir %s for sync: %w", "sync dir %s: %w"
  virtual base::Status SyncDir(const std::string& path) = 0;
  // Creates the file with mode or truncates it, and writes all of data.
  // "write %s: %w"
  virtual base::Status WriteFile(const std::string& path, std::string_view data,
                                 mode_t mode) = 0;
};

}  // namespace quorlet::node::platform
