/*
 * Implements the life of a temporary file: CreateAt opens it under a free name, the descriptor
 * calls fill and adjust it, and RenameTo moves it over its target. Until that rename succeeds, the
 * destructor deletes the file. Creation, renaming and removal go through the directory descriptor,
 * which is borrowed and must stay open as long as the object lives; the stored path serves error
 * texts.
 */
#include "base/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "base/format.h"
#include "base/fs.h"

namespace quorlet::base {
namespace {

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

Result<TempFile> TempFile::CreateAt(int dir_fd, std::string dir_path, const NameFn& next_name,
                                    mode_t mode) {
  constexpr int kAttempts = 16;
  for (int attempt = 0;; ++attempt) {
    Q_ASSIGN_OR_RETURN(std::string name, next_name(attempt));
    int fd = ::openat(dir_fd, name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return TempFile(dir_fd, std::move(dir_path), std::move(name), fd);
    int err = errno;
    // A taken name is retried up to attempt 15, the sixteenth try, whose EEXIST is returned. An
    // interrupted open is retried without that limit but also uses up an attempt number.
    if (err == EINTR || (err == EEXIST && attempt + 1 < kAttempts)) continue;
    return Fail(PathError("open", JoinPath(dir_path, name), err));
  }
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (live_) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

std::string TempFile::Path() const { return JoinPath(dir_path_, name_); }

Status TempFile::Write(ByteView data) { return Check("write", WriteAll(fd_, data)); }

Status TempFile::Chmod(mode_t mode) { return Check("chmod", ::fchmod(fd_, mode) == 0 ? 0 : errno); }

Status TempFile::Chown(uid_t uid, gid_t gid) {
  int rc;
  do {
    rc = ::fchown(fd_, uid, gid);
  } while (rc != 0 && errno == EINTR);
  return Check("chown", rc == 0 ? 0 : errno);
}

Status TempFile::Sync() { return Check("sync", ::fsync(fd_) == 0 ? 0 : errno); }

Status TempFile::Close() {
  // The descriptor is forgotten before the result is known, so the destructor cannot close the
  // same number again after a failure.
  int rc = ::close(std::exchange(fd_, -1));
  return Check("close", rc == 0 ? 0 : errno);
}

Status TempFile::RenameTo(std::string_view target) {
  if (fd_ >= 0) Q_TRY(Close());
  std::string target_name(target);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str()) != 0) {
    // Saved first, since building the message may change errno.
    const int err = errno;
    return Fail(
        Errorf("rename %s %s: %w", Path(), JoinPath(dir_path_, target_name), Error::Errno(err)));
  }
  live_ = false;
  return Ok();
}

Status TempFile::Check(std::string_view op, int err) const {
  if (err == 0) return Ok();
  return Fail(PathError(op, Path(), err));
}

Status SyncDir(int dir_fd, std::string_view dir_path) {
  if (::fsync(dir_fd) != 0) return Fail(PathError("sync", dir_path, errno));
  return Ok();
}

}  // namespace quorlet::base
