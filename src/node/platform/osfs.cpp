/*
 * Carries out file operations on the real file system. Paths from callers go through Resolve,
 * which places them under root_, and the results go to system calls or to the base helpers. Most
 * failures are wrapped twice: the outer text names the caller's path, the inner error the resolved
 * path and the errno, which callers can still test for. CreateTemp hands out an OsTempFile, which
 * the caller writes, syncs, closes and then renames or removes by its Name.
 */
#include "node/platform/osfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/fd.h"
#include "base/format.h"
#include "base/fs.h"
#include "node/platform/paths/resolve_under.h"
#include "node/platform/remove_tree.h"
#include "node/platform/temp_name.h"

namespace quorlet::node::platform {
namespace {

// The link case can arise only from a mode read without following links, as Lstat and ReadDir do.
FileType TypeOf(mode_t mode) {
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISLNK(mode)) return FileType::kSymlink;
  if (S_ISREG(mode)) return FileType::kRegular;
  return FileType::kOther;
}

// perm keeps the nine permission bits and sticky is held apart: mode 01777 gives perm 0777 and
// sticky true. The setuid and setgid bits are not reported.
FileInfo InfoOf(const std::string& path, const struct stat& st) {
  return FileInfo{
      .name = base::BaseName(path),
      .size = static_cast<int64_t>(st.st_size),
      .perm = static_cast<mode_t>(st.st_mode & 0777),
      .sticky = (st.st_mode & S_ISVTX) != 0,
      .type = TypeOf(st.st_mode),
      .mod_time = base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))),
      .uid = st.st_uid,
      .gid = st.st_gid,
  };
}

// Owns the descriptor but not the file on disk: nothing here unlinks it, so a caller that gives up
// has to remove it. The name is the resolved path, not the one given to CreateTemp.
class OsTempFile final : public TempFile {
 public:
  OsTempFile(base::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  base::Status Close() override {
    // Release comes first, so the descriptor is not closed a second time on destruction, even when
    // close fails; its number may by then belong to another file.
    if (::close(fd_.Release()) != 0) return Failed("close", errno);
    return base::Ok();
  }
  const std::string& Name() const override { return name_; }
  // One read that is repeated only when a signal interrupts it. It may return fewer bytes than buf
  // holds, and 0 means end of file.
  base::Result<size_t> Read(std::span<uint8_t> buf) override {
    ssize_t n;
    do {
      n = ::read(fd_.Get(), buf.data(), buf.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Failed("read", errno);
    return static_cast<size_t>(n);
  }
  base::Status Sync() override {
    if (::fsync(fd_.Get()) != 0) return Failed("sync", errno);
    return base::Ok();
  }
  base::Status Write(base::ByteView data) override {
    // WriteAll returns an errno value, with 0 for success, so errno itself is not consulted.
    if (int err = base::WriteAll(fd_.Get(), data); err != 0) return Failed("write", err);
    return base::Ok();
  }

 private:
  std::unexpected<base::Error> Failed(std::string_view op, int err) const {
    return base::Fail(base::PathError(op, name_, err));
  }

  base::UniqueFd fd_;
  std::string name_;
};

}  // namespace

std::string OSFS::Resolve(std::string_view path) const { return ResolveUnder(root_, path); }

// chmod follows a link at the end of the path and changes its target; Chown does the same. Callers
// that must not do so have to check with Lstat first.
base::Status OSFS::Chmod(const std::string& path, mode_t mode) {
  const std::string resolved = Resolve(path);
  if (::chmod(resolved.c_str(), mode) != 0) {
    return base::Fail(base::Errorf("chmod %s: %w", path, base::PathError("chmod", resolved, errno)));
  }
  return base::Ok();
}

base::Status OSFS::Chown(const std::string& path, uid_t uid, gid_t gid) {
  const std::string resolved = Resolve(path);
  int rc;
  do {
    rc = ::chown(resolved.c_str(), uid, gid);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    return base::Fail(base::Errorf("chown %s (%d:%d): %w", path, uid, gid,
                                   base::PathError("chown", resolved, errno)));
  }
  return base::Ok();
}

base::Result<std::unique_ptr<TempFile>> OSFS::CreateTemp(const std::string& dir,
                                                         std::string_view pattern) {
  // The generated name is appended to the directory, so a slash in it would put the file somewhere
  // else.
  if (pattern.find('/') != std::string_view::npos) {
    return base::Fail(
        base::Errorf("create_temp in %s: %w", dir, base::Error("pattern contains path separator")));
  }
  const std::string resolved_dir = Resolve(dir);
  constexpr int kAttempts = 100;
  // A taken name is retried with a new one, at most 100 tries in all: the collision at attempt 99
  // is returned as the error. An interrupted open is retried without that limit.
  for (int attempt = 0;; ++attempt) {
    auto file = TempName(pattern);
    if (!file) return base::Fail(base::Errorf("create_temp in %s: %w", dir, file.error()));
    std::string name = resolved_dir == "/" ? "/" : resolved_dir + "/";
    name.append(*file);
    // O_EXCL makes the open fail when the name exists, even as a link, so the file is always a new
    // one. Mode 0600 keeps it private to its owner until the caller changes it.
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0600);
    if (fd >= 0) return std::make_unique<OsTempFile>(base::UniqueFd(fd), std::move(name));
    const int err = errno;
    if (err == EINTR || (err == EEXIST && attempt + 1 < kAttempts)) continue;
    return base::Fail(base::Errorf("create_temp in %s: %w", dir, base::PathError("open", name, err)));
  }
}

// Describes a link itself, where Stat describes what it points to.
base::Result<FileInfo> OSFS::Lstat(const std::string& path) {
  const std::string resolved = Resolve(path);
  struct stat st;
  if (::lstat(resolved.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("lstat %s: %w", path, base::PathError("lstat", resolved, errno)));
  }
  return InfoOf(resolved, st);
}

base::Status OSFS::MkdirAll(const std::string& path, mode_t mode) {
  if (auto made = base::MkdirAll(Resolve(path), mode); !made) {
    return base::Fail(base::Errorf("mkdir %s: %w", path, made.error()));
  }
  return base::Ok();
}

base::Result<base::UniqueFd> OSFS::Open(const std::string& path) {
  const std::string resolved = Resolve(path);
  base::UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) {
    return base::Fail(base::Errorf("open %s: %w", path, base::PathError("open", resolved, errno)));
  }
  return fd;
}

// Returns the entries sorted by name, without "." and "..", since readdir promises no order. Links
// are reported as links and not followed.
base::Result<std::vector<DirEntry>> OSFS::ReadDir(const std::string& path) {
  const std::string resolved = Resolve(path);
  auto failed = [&](std::string_view op, int err) {
    return base::Fail(base::Errorf("read_dir %s: %w", path, base::PathError(op, resolved, err)));
  };
  int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed("open", errno);
  // On success the stream owns fd and closedir closes it; only when fdopendir fails must fd be
  // closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return failed("fdopendir", err);
  }
  std::vector<DirEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared in each round because the fstatat below may have left it set.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name(entry->d_name);
    if (name == "." || name == "..") continue;
    FileType type = FileType::kOther;
    switch (entry->d_type) {
      case DT_DIR: type = FileType::kDirectory; break;
      case DT_LNK: type = FileType::kSymlink; break;
      case DT_REG: type = FileType::kRegular; break;
      // Some file systems do not fill in d_type, so the type is looked up. If that fails, for
      // instance because the entry has just gone, it stays kOther.
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          type = TypeOf(st.st_mode);
        }
        break;
      }
      default: break;
    }
    entries.push_back({name, type});
  }
  // Saved before closedir, which may change errno. After a read failure the entries gathered so
  // far are dropped.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return failed("readdirent", err);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

base::Result<std::string> OSFS::ReadFile(const std::string& path) {
  auto content = base::ReadFile(Resolve(path));
  if (!content) return base::Fail(base::Errorf("read %s: %w", path, content.error()));
  return content;
}

base::Result<std::string> OSFS::ReadRegularFile(const std::string& path, size_t max_bytes) {
  auto content = base::ReadRegularFile(Resolve(path), max_bytes);
  if (!content) return base::Fail(base::Errorf("read %s: %w", path, content.error()));
  return content;
}

// Removes a file, a link itself or an empty directory without asking first which it is. For a
// directory with entries, unlink fails with EISDIR and rmdir with ENOTEMPTY, and the latter is
// returned. ENOTDIR from rmdir only says that the path is no directory, so the error of unlink is
// kept.
base::Status OSFS::Remove(const std::string& path) {
  const std::string resolved = Resolve(path);
  if (::unlink(resolved.c_str()) == 0) return base::Ok();
  int err = errno;
  if (::rmdir(resolved.c_str()) == 0) return base::Ok();
  // A directory fails to unlink; what rmdir says about it counts then.
  if (errno != ENOTDIR) err = errno;
  return base::Fail(base::Errorf("remove %s: %w", path, base::PathError("remove", resolved, err)));
}

base::Status OSFS::RemoveAll(const std::string& path) {
  if (auto removed = RemoveTree(Resolve(path)); !removed) {
    return base::Fail(base::Errorf("remove_all %s: %w", path, removed.error()));
  }
  return base::Ok();
}

namespace {

// Shared by both renames, so their errors read alike. The errno is passed in because building the
// strings could change it.
std::unexpected<base::Error> RenameFailed(const std::string& from, const std::string& to,
                                          const std::string& resolved_from,
                                          const std::string& resolved_to, int err) {
  return base::Fail(base::Errorf(
      "rename %s -> %s: %w", from, to,
      base::Errorf("rename %s %s: %w", resolved_from, resolved_to, base::Error::Errno(err))));
}

}  // namespace

// An existing file at the target is replaced in one step. Both paths must be on the same file
// system, or the call fails with EXDEV.
base::Status OSFS::Rename(const std::string& from, const std::string& to) {
  const std::string resolved_from = Resolve(from);
  const std::string resolved_to = Resolve(to);
  if (::rename(resolved_from.c_str(), resolved_to.c_str()) != 0) {
    return RenameFailed(from, to, resolved_from, resolved_to, errno);
  }
  return base::Ok();
}

base::Status OSFS::RenameNoReplace(const std::string& from, const std::string& to) {
  const std::string resolved_from = Resolve(from);
  const std::string resolved_to = Resolve(to);
  // The kernel checks and renames in one step, so no file can appear at the target in between; an
  // existing one gives EEXIST. A file system without support for the flag makes the call fail, and
  // there is no fallback to a plain rename.
  if (::renameat2(AT_FDCWD, resolved_from.c_str(), AT_FDCWD, resolved_to.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return RenameFailed(from, to, resolved_from, resolved_to, errno);
  }
  return base::Ok();
}

// Both overloads return the result of the base helper as it is, without adding the caller's path
// to an error.
base::ReplaceResult OSFS::ReplaceFile(const std::string& path, std::string_view data,
                                      const base::ReplaceOptions& options) {
  return base::ReplaceFile(Resolve(path), data, options);
}

base::ReplaceResult OSFS::ReplaceFile(const std::string& path, const base::ContentWriter& write,
                                      const base::ReplaceOptions& options) {
  return base::ReplaceFile(Resolve(path), write, options);
}

// Follows links, but the name in the result is still the last part of the given path, not that of
// the target.
base::Result<FileInfo> OSFS::Stat(const std::string& path) {
  const std::string resolved = Resolve(path);
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("stat %s: %w", path, base::PathError("stat", resolved, errno)));
  }
  return InfoOf(resolved, st);
}

// Flushes the directory's own entries: after a rename or a new file, syncing the file alone does
// not make its name durable.
base::Status OSFS::SyncDir(const std::string& path) {
  const std::string resolved = Resolve(path);
  base::UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) {
    return base::Fail(
        base::Errorf("open dir %s for sync: %w", path, base::PathError("open", resolved, errno)));
  }
  if (::fsync(fd.Get()) != 0) {
    return base::Fail(base::Errorf("sync dir %s: %w", path, base::PathError("sync", resolved, errno)));
  }
  return base::Ok();
}

// Writes in place: an existing file is emptied first, so a failed write leaves it incomplete. The
// mode counts only for a new file, and the umask applies to it.
base::Status OSFS::WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  const std::string resolved = Resolve(path);
  auto failed = [&](std::string_view op, int err) {
    return base::Fail(base::Errorf("write %s: %w", path, base::PathError(op, resolved, err)));
  };
  base::UniqueFd fd(::open(resolved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY,
                           mode));
  if (!fd.Valid()) return failed("open", errno);
  if (int err = base::WriteAll(fd.Get(), base::AsBytes(data)); err != 0) return failed("write", err);
  // Closed by hand because close can report a late write error, which the destructor could not
  // return.
  if (::close(fd.Release()) != 0) return failed("close", errno);
  return base::Ok();
}

}  // namespace quorlet::node::platform
