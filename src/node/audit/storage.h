// The file store that the audit log and the exec service keep their files
// in: plain names in one directory, each file read whole or in pieces,
// replaced whole or removed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/audit/dir_watch.h"

namespace quorlet::node::audit {

// What tells one version of a stored file from another: writing, replacing
// or touching the file gives it another stamp.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileObservation {
  FileStamp stamp;
  // Whether every later change is sure to give another stamp. A change in
  // the same tick of the file system's clock may keep the change time, so a
  // file changed just now is not settled yet.
  bool settled = false;
};

// One version of a stored file, open for reading: a later replacement of
// the file does not change what it reads.
class StoredFile {
 public:
  virtual ~StoredFile() = default;
  // Taken when the version was opened; its size is where the content ends.
  virtual const FileObservation& Seen() const = 0;
  // Up to buffer.size() bytes from `offset`; fewer only at the end.
  virtual base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) = 0;
  // Whether the file is also open for writing, a shared mapping of it
  // included (OpenForWriting); fails when that cannot be told.
  virtual base::Result<bool> OpenForWriting() = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // Every entry name of the directory, in no particular order.
  virtual base::Result<std::vector<std::string>> Names(const base::Context& ctx) = 0;
  // The whole content, or nullopt when there is no such file.
  virtual base::Result<std::optional<std::string>> Read(const base::Context& ctx,
                                                        std::string_view name) = 0;
  // The file's current version, or null when there is no such file; an
  // entry that Read would refuse fails the same way.
  virtual base::Result<std::unique_ptr<StoredFile>> Open(const base::Context& ctx,
                                                         std::string_view name) = 0;
  // Replaces the file atomically.
  virtual base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                                   std::string_view data) = 0;
  // Replaces the file atomically with head's content, as far as its size,
  // followed by tail. Head reads a version this store opened.
  virtual base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                                   StoredFile& head, std::string_view tail) = 0;
  // Removes the file, durably; none there is nothing to do. An entry that
  // Read would refuse fails the same way and stays.
  virtual base::Status Remove(const base::Context& ctx, std::string_view name) = 0;
  // A watch on the store's files; none when the store has none to give.
  // Fails, saying why, when it has one but the watch cannot be set up.
  virtual base::Result<std::unique_ptr<DirWatch>> WatchFiles() {
    return std::unique_ptr<DirWatch>();
  }
  // Fails unless the store's path still leads to the directory it uses.
  virtual base::Status StillAtPath() { return base::Ok(); }
};

}  // namespace quorlet::node::audit
