// A temporary file beside its target, for atomic replacement: created
// exclusively without following a link, relative to an open directory,
// and removed again unless it was renamed over its target.
// Header-only; errors carry the operation and path like PathError.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/error.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/result.h"

namespace quorlet::base {

class TempFile {
 public:
  // Gives the next candidate name; called again when a name is taken.
  using NameFn = std::function<Result<std::string>(int attempt)>;

  // Creates a new file in dir_fd (dir_path names it in errors) with `mode`,
  // narrowed by the file-creation mask.
  static Result<TempFile> CreateAt(int dir_fd, std::string dir_path, const NameFn& next_name,
                                   mode_t mode) {
    constexpr int kAttempts = 16;
    for (int attempt = 0;; ++attempt) {
      Q_ASSIGN_OR_RETURN(std::string name, next_name(attempt));
      int fd = ::openat(dir_fd, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
      if (fd >= 0) return TempFile(dir_fd, std::move(dir_path), std::move(name), fd);
      int err = errno;
      if (err == EINTR || (err == EEXIST && attempt + 1 < kAttempts)) continue;
      return Fail(PathError("open", JoinPath(dir_path, name), err));
    }
  }

  TempFile(TempFile&& o) noexcept
      : dir_fd_(o.dir_fd_),
        dir_path_(std::move(o.dir_path_)),
        name_(std::move(o.name_)),
        fd_(std::exchange(o.fd_, -1)),
        live_(std::exchange(o.live_, false)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (live_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }

  const std::string& Name() const { return name_; }
  std::string Path() const { return JoinPath(dir_path_, name_); }

  Status Write(ByteView data) { return Check("write", WriteAll(fd_, data)); }
  Status Chmod(mode_t mode) { return Check("chmod", ::fchmod(fd_, mode) == 0 ? 0 : errno); }
  Status Chown(uid_t uid, gid_t gid) {
    int rc;
    do {
      rc = ::fchown(fd_, uid, gid);
    } while (rc != 0 && errno == EINTR);
    return Check("chown", rc == 0 ? 0 : errno);
  }
  Status Sync() { return Check("sync", ::fsync(fd_) == 0 ? 0 : errno); }
  Status Close() {
    int rc = ::close(std::exchange(fd_, -1));
    return Check("close", rc == 0 ? 0 : errno);
  }

  // Closes the file if still open and renames it over `target` in the same
  // directory; from then on nothing is removed.
  Status RenameTo(std::string_view target) {
    if (fd_ >= 0) Q_TRY(Close());
    std::string target_name(target);
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str()) != 0) {
      return Fail(Errorf("rename %s %s: %w", Path(), JoinPath(dir_path_, target_name),
                         Error::Errno(errno)));
    }
    live_ = false;
    return Ok();
  }

 private:
  TempFile(int dir_fd, std::string dir_path, std::string name, int fd)
      : dir_fd_(dir_fd), dir_path_(std::move(dir_path)), name_(std::move(name)), fd_(fd) {}

  static std::string JoinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    std::string out(dir);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
  }

  Status Check(std::string_view op, int err) const {
    if (err == 0) return Ok();
    return Fail(PathError(op, Path(), err));
  }

  int dir_fd_;
  std::string dir_path_;
  std::string name_;
  int fd_;
  bool live_ = true;
};

// Flushes a directory's entries (a rename in it) to disk.
inline Status SyncDir(int dir_fd, std::string_view dir_path) {
  if (::fsync(dir_fd) != 0) return Fail(PathError("sync", dir_path, errno));
  return Ok();
}

}  // namespace quorlet::base
