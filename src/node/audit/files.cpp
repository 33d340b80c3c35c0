#include "node/audit/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "base/codec.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/temp_file.h"
#include "crypto/random.h"
#include "node/audit/day_lines.h"
#include "node/audit/watch_trust.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

// A plain base name: it can only ever name an entry of the directory itself.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// Owned by the effective user and, for anything but a directory, with one
// link, so no other name elsewhere reaches the same file.
bool Owned(const struct stat& st) {
  return st.st_uid == ::geteuid() && (S_ISDIR(st.st_mode) || st.st_nlink == 1);
}

// "." and 32 lower-case hexadecimal digits and ".tmp": the names of the
// store's own temporary files.
bool IsStoreTempName(std::string_view name) {
  if (name.size() != 1 + 32 + 4 || !name.starts_with('.') || !name.ends_with(".tmp")) return false;
  return std::all_of(name.begin() + 1, name.end() - 4,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// How often a file replaced while being opened is opened again.
constexpr int kOpenAttempts = 8;

bool UsableFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && Owned(st);
}

// The status of the open file as its file system gives it now: a FUSE or
// network file system would otherwise answer from the kernel's cache of
// attributes, blind for a while to a change made on its far side. Local
// file systems answer the same either way.
int FreshStat(int fd, struct stat* st) {
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &sx) != 0) return -1;
  constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_INO |
                               STATX_SIZE | STATX_MTIME | STATX_CTIME;
  if ((sx.stx_mask & kNeeded) != kNeeded) {
    errno = EIO;
    return -1;
  }
  *st = {};
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  return 0;
}

}  // namespace

base::Result<std::unique_ptr<Files>> OpenFiles(const std::string& path) {
  // Cleaned so that a trailing "/" cannot make the open follow a link.
  const std::string clean = base::CleanPath(path);
  if (!base::MkdirAll(clean, 0700)) return base::Fail(trust::kTrustStorage);
  base::UniqueFd dir(::open(clean.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) return base::Fail(trust::kTrustStorage);
  struct stat st;
  if (::fstat(dir.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) != 0700 ||
      !Owned(st)) {
    return base::Fail(trust::kTrustStorage);
  }
  return std::unique_ptr<Files>(new Files(clean, std::move(dir), st));
}

base::Result<std::vector<std::string>> Files::Names(const base::Context& ctx) {
  if (ctx.Done() || !dir_.Valid()) return base::Fail(trust::kTrustStorage);
  // A descriptor of its own, so concurrent listings do not share a position.
  int fd = ::openat(dir_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(trust::kTrustStorage);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return base::Fail(trust::kTrustStorage);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(trust::kTrustStorage);
  return names;
}

base::Result<std::pair<base::UniqueFd, struct stat>> Files::OpenUsable(
    const base::Context& ctx, std::string_view name) const {
  if (ctx.Done() || !dir_.Valid() || !IsPlainName(name)) return base::Fail(trust::kTrustStorage);
  const std::string entry(name);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Without following a link, and without blocking on a planted FIFO.
    base::UniqueFd fd(::openat(dir_.Get(), entry.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st{};
    if (!fd.Valid()) {
      if (errno == ENOENT) return std::pair(base::UniqueFd(), st);
      return base::Fail(trust::kTrustStorage);
    }
    if (FreshStat(fd.Get(), &st) != 0) return base::Fail(trust::kTrustStorage);
    // Replaced between the open and the look, by a writer beside a reader:
    // the name holds a newer version.
    if (st.st_nlink == 0) continue;
    if (!UsableFile(st)) return base::Fail(trust::kTrustStorage);
    return std::pair(std::move(fd), st);
  }
  return base::Fail(trust::kTrustStorage);
}

base::Result<std::optional<std::string>> Files::Read(const base::Context& ctx,
                                                     std::string_view name) {
  Q_ASSIGN_OR_RETURN(auto opened, OpenUsable(ctx, name));
  auto& [fd, st] = opened;
  if (!fd.Valid()) return std::optional<std::string>();
  std::string content;
  content.reserve(static_cast<size_t>(st.st_size) + 1);
  if (base::ReadAll(fd.Get(), content) != 0) return base::Fail(trust::kTrustStorage);
  return std::optional<std::string>(std::move(content));
}

base::Result<std::optional<struct stat>> Files::StatUsable(std::string_view name) const {
  const std::string entry(name);
  struct stat st;
  if (::fstatat(dir_.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return base::Fail(trust::kTrustStorage);
  }
  if (!UsableFile(st)) return base::Fail(trust::kTrustStorage);
  return std::optional<struct stat>(st);
}

bool ChangeSettled(const struct timespec& change, const struct timespec& now) {
  return change.tv_sec < now.tv_sec;
}

namespace {

// A version of a file of the store, read through its own descriptor.
class FileVersion final : public StoredFile {
 public:
  FileVersion(base::UniqueFd fd, FileObservation seen) : fd_(std::move(fd)), seen_(seen) {}

  const FileObservation& Seen() const override { return seen_; }
  base::Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) override {
    size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t n = ::pread(fd_.Get(), buffer.data() + got, buffer.size() - got,
                                static_cast<off_t>(offset + static_cast<int64_t>(got)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(trust::kTrustStorage);
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
  base::Result<bool> OpenForWriting() override { return audit::OpenForWriting(fd_.Get()); }
  int Fd() const { return fd_.Get(); }

 private:
  base::UniqueFd fd_;
  const FileObservation seen_;
};

// Copies head's content into fd, a bounded piece at a time.
base::Status CopyPieces(StoredFile& head, int fd) {
  const base::Status copied =
      ReadPieces(head, 0, head.Seen().stamp.size, [fd](std::string_view piece) -> base::Status {
        if (base::WriteAll(fd, base::AsBytes(piece)) != 0) return base::Fail(trust::kTrustStorage);
        return base::Ok();
      });
  // Every failure of the store is a storage failure, a short read included.
  if (!copied) return base::Fail(trust::kTrustStorage);
  return base::Ok();
}

// Copies head's content into fd, inside the kernel where the file system
// lets it.
base::Status CopyContent(StoredFile& head, int fd) {
  auto* own = dynamic_cast<FileVersion*>(&head);
  if (own == nullptr) return CopyPieces(head, fd);
  // A version cut short under its descriptor is no longer the one opened.
  if (base::CopyRange(own->Fd(), 0, head.Seen().stamp.size, fd) != 0) {
    return base::Fail(trust::kTrustStorage);
  }
  return base::Ok();
}

}  // namespace

base::Result<std::unique_ptr<StoredFile>> Files::Open(const base::Context& ctx,
                                                      std::string_view name) {
  // Read first: file times come from this coarse clock, so a change after
  // the look below is stamped no earlier than `now`.
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return base::Fail(trust::kTrustStorage);
  Q_ASSIGN_OR_RETURN(auto opened, OpenUsable(ctx, name));
  auto& [fd, st] = opened;
  if (!fd.Valid()) return std::unique_ptr<StoredFile>();
  auto ns = [](const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  FileObservation seen;
  seen.stamp = FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                         static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
  seen.settled = ChangeSettled(st.st_ctim, now);
  return std::unique_ptr<StoredFile>(std::make_unique<FileVersion>(std::move(fd), seen));
}

base::Status Files::WriteAtomic(const base::Context& ctx, std::string_view name,
                                std::string_view data) {
  return Replace(ctx, name, [data](base::TempFile& file) { return file.Write(base::AsBytes(data)); });
}

base::Status Files::WriteAtomic(const base::Context& ctx, std::string_view name,
                                StoredFile& head, std::string_view tail) {
  return Replace(ctx, name, [&head, tail](base::TempFile& file) -> base::Status {
    Q_TRY(CopyContent(head, file.Fd()));
    return file.Write(base::AsBytes(tail));
  });
}

base::Status Files::Replace(const base::Context& ctx, std::string_view name,
                            const base::ContentWriter& write) {
  if (ctx.Done() || !dir_.Valid() || !IsPlainName(name)) return base::Fail(trust::kTrustStorage);
  // A file already there must be one of ours: the store never replaces
  // anything it would refuse to read.
  if (!StatUsable(name)) return base::Fail(trust::kTrustStorage);
  auto random_name = [](int) -> base::Result<std::string> {
    std::array<uint8_t, 16> random{};
    Q_TRY(crypto::RandomBytes(random));
    return "." + base::EncodeHex(random) + ".tmp";
  };
  auto replaced = base::ReplaceFileAt(
      dir_.Get(), path_, name, write,
      base::ReplaceOptions{.temp_name = random_name,
                           // The creation mode went through the file-creation mask.
                           .mode = 0600,
                           .sync_file = true,
                           .before_rename = [&ctx]() -> base::Status {
                             if (ctx.Done()) return base::Fail(trust::kTrustStorage);
                             return base::Ok();
                           },
                           .sync_dir = true});
  if (!replaced) return base::Fail(trust::kTrustStorage);
  return base::Ok();
}

base::Status Files::Remove(const base::Context& ctx, std::string_view name) {
  if (ctx.Done() || !dir_.Valid() || !IsPlainName(name)) return base::Fail(trust::kTrustStorage);
  Q_ASSIGN_OR_RETURN(auto usable, StatUsable(name));
  if (!usable) return base::Ok();
  if (::unlinkat(dir_.Get(), std::string(name).c_str(), 0) != 0 ||
      !base::SyncDir(dir_.Get(), path_)) {
    return base::Fail(trust::kTrustStorage);
  }
  return base::Ok();
}

base::Result<std::unique_ptr<DirWatch>> Files::WatchFiles() {
  if (!dir_.Valid()) return std::unique_ptr<DirWatch>();
  return DirWatch::Open(dir_.Get());
}

base::Status Files::StillAtPath() {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    return base::Fail(base::Errorf("%w: stat %s: %w", trust::kTrustStorage.Err(), path_,
                                   base::Error::Errno(errno)));
  }
  if (st.st_dev != device_ || st.st_ino != inode_) {
    return base::Fail(base::Errorf("%w: %s no longer leads to the directory in use",
                                   trust::kTrustStorage.Err(), path_));
  }
  return base::Ok();
}

base::Status Files::RemoveLeftovers(const base::Context& ctx) {
  Q_ASSIGN_OR_RETURN(auto names, Names(ctx));
  for (const std::string& name : names) {
    if (!IsStoreTempName(name)) continue;
    struct stat st;
    if (::fstatat(dir_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return base::Fail(trust::kTrustStorage);
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir_.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return base::Fail(trust::kTrustStorage);
    }
  }
  return base::Ok();
}

base::Status Files::Close() {
  if (!dir_.Valid()) return base::Ok();
  if (::close(dir_.Release()) != 0) return base::Fail(trust::kTrustStorage);
  return base::Ok();
}

}  // namespace quorlet::node::audit
