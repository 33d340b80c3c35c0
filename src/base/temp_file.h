// A temporary file beside its target, for atomic replacement: created
// exclusively without following a link, relative to an open directory,
// and removed again unless it was renamed over its target.
// Errors are PathError values: operation, path and errno.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::base {

class TempFile {
 public:
  // Gives the next candidate name; called again when a name is taken.
  using NameFn = std::function<Result<std::string>(int attempt)>;

  // Creates a new file in dir_fd (dir_path names it in errors) with `mode`,
  // narrowed by the file-creation mask.
  static Result<TempFile> CreateAt(int dir_fd, std::string dir_path, const NameFn& next_name,
                                   mode_t mode);

  TempFile(TempFile&& o) noexcept
      : dir_fd_(o.dir_fd_),
        dir_path_(std::move(o.dir_path_)),
        name_(std::move(o.name_)),
        fd_(std::exchange(o.fd_, -1)),
        live_(std::exchange(o.live_, false)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::string& Name() const { return name_; }
  std::string Path() const;
  // The open descriptor, for content written by other means than Write;
  // -1 once closed.
  int Fd() const { return fd_; }

  Status Write(ByteView data);
  Status Chmod(mode_t mode);
  Status Chown(uid_t uid, gid_t gid);
  Status Sync();
  Status Close();

  // Closes the file if still open and renames it over `target` in the same
  // directory; from then on nothing is removed.
  Status RenameTo(std::string_view target);

 private:
  TempFile(int dir_fd, std::string dir_path, std::string name, int fd)
      : dir_fd_(dir_fd), dir_path_(std::move(dir_path)), name_(std::move(name)), fd_(fd) {}

  Status Check(std::string_view op, int err) const;

  int dir_fd_;
  std::string dir_path_;
  std::string name_;
  int fd_;
  bool live_ = true;
};

// Flushes a directory's entries (a rename in it) to disk.
Status SyncDir(int dir_fd, std::string_view dir_path);

}  // namespace quorlet::base
