#include "node/audit/dir_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "node/audit/watch_trust.h"

namespace quorlet::node::audit {
namespace {

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_OPEN;
// The directory's watch is gone, and nothing more will come of it.
constexpr uint32_t kDirGone = IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF;

// Reads per look: more than a full queue of the kernel's default size,
// and a bound on the work a writer of the directory can cause.
constexpr int kMaxReads = 64;

// The directory's entry `name` (none: the directory) through the
// descriptor, so that the watch is on what the store reads.
std::string ThroughDescriptor(int dir_fd, std::string_view name) {
  std::string path = "/proc/self/fd/" + std::to_string(dir_fd);
  if (!name.empty()) path.append("/").append(name);
  return path;
}

base::Error Failed(std::string_view what) {
  return base::Errorf("%s: %w", what, base::Error::Errno(errno));
}

}  // namespace

base::Result<std::unique_ptr<DirWatch>> DirWatch::Open(int dir_fd) {
  Q_TRY(WatchTrusted(dir_fd));
  struct stat dir;
  if (::fstat(dir_fd, &dir) != 0) return base::Fail(Failed("fstat"));
  Q_ASSIGN_OR_RETURN(auto mounts, MountsUnder::Open(dir_fd));
  base::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!events.Valid()) return base::Fail(Failed("inotify_init1"));
  const int wd = ::inotify_add_watch(events.Get(), ThroughDescriptor(dir_fd, "").c_str(),
                                     kEntryEvents | IN_DELETE_SELF | IN_ONLYDIR);
  if (wd < 0) return base::Fail(Failed("inotify_add_watch"));
  return std::unique_ptr<DirWatch>(
      new DirWatch(std::move(events), std::move(mounts), dir_fd, wd, dir.st_dev));
}

base::Result<int> DirWatch::Follow(std::string_view name) {
  if (ended_) return base::Fail(base::Error("the watch has ended"));
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return base::Fail(base::Error("not a plain name"));
  }
  const int wd = ::inotify_add_watch(events_.Get(), ThroughDescriptor(dir_fd_, name).c_str(),
                                     kFileEvents | IN_DONT_FOLLOW);
  if (wd < 0) return base::Fail(Failed("inotify_add_watch"));
  // Looked at after the watch is on: a file mounted over the name later
  // changes the mount table.
  struct stat st;
  if (::fstatat(dir_fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != device_) {
    Unfollow(wd);
    return base::Fail(base::Error("not on the directory's file system"));
  }
  return wd;
}

void DirWatch::Unfollow(int watch) {
  if (watch >= 0 && watch != dir_wd_) (void)::inotify_rm_watch(events_.Get(), watch);
}

void DirWatch::AnswerOpens(int watch) {
  Drain();
  pending_.opened.erase(watch);
}

void DirWatch::AskAgain(int watch) { pending_.opened.insert(watch); }

DirChanges DirWatch::Take() {
  Drain();
  if (mounts_->Changed()) pending_.lost = true;
  DirChanges changes = std::exchange(pending_, DirChanges());
  if (changes.lost) {
    changes.names.clear();
    changes.files.clear();
    changes.opened.clear();
  }
  return changes;
}

void DirWatch::Drain() {
  if (ended_ || !DrainEvents()) {
    ended_ = true;
    pending_.lost = true;
  }
}

bool DirWatch::DrainEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (int reads = 0;; ++reads) {
    if (reads == kMaxReads) {
      // The rest stays queued for the next look; this one misses it.
      pending_.lost = true;
      return true;
    }
    const ssize_t n = ::read(events_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    for (size_t at = 0; at < static_cast<size_t>(n);) {
      inotify_event event;
      if (static_cast<size_t>(n) - at < sizeof event) return false;
      std::memcpy(&event, buffer + at, sizeof event);
      at += sizeof event;
      if (event.len > static_cast<size_t>(n) - at) return false;
      // The name is padded with NULs up to its length.
      const std::string_view name(buffer + at, ::strnlen(buffer + at, event.len));
      at += event.len;
      Note(event.wd, event.mask, name);
      if (ended_) return false;
    }
  }
}

void DirWatch::Note(int wd, uint32_t mask, std::string_view entry) {
  DirChanges& changes = pending_;
  if (mask & IN_Q_OVERFLOW) {
    changes.lost = true;
    return;
  }
  if (wd == dir_wd_ && (mask & kDirGone)) {
    ended_ = true;
    return;
  }
  if (changes.lost || (wd == dir_wd_ && entry.empty())) return;
  const bool opened = wd != dir_wd_ && mask == IN_OPEN;
  const bool known = wd == dir_wd_          ? changes.names.contains(entry)
                     : opened ? changes.opened.contains(wd)
                              : changes.files.contains(wd);
  if (!known && changes.names.size() + changes.files.size() + changes.opened.size() ==
                    DirChanges::kMaxReported) {
    changes.lost = true;
    return;
  }
  if (opened) {
    changes.opened.insert(wd);
    return;
  }
  // A file's watch that ends (the file gone, or no longer followed) is
  // reported as one more change of it.
  if (wd != dir_wd_) {
    changes.files.insert(wd);
    return;
  }
  DirChanges::Name& name = changes.names[std::string(entry)];
  name.added = name.added || (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  name.removed = name.removed || (mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
}

}  // namespace quorlet::node::audit
