#include "node/audit/dir_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorlet::node::audit {
namespace {

constexpr uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kFileEvents =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
// The directory's watch is gone, and nothing more will come of it.
constexpr uint32_t kDirGone = IN_IGNORED | IN_UNMOUNT | IN_DELETE_SELF;

// Reads per Take: more than a full queue of the kernel's default size,
// and a bound on the work a writer of the directory can cause.
constexpr int kMaxReads = 64;

// The directory's entry `name` (none: the directory) through the
// descriptor, so that the watch is on what the store reads.
std::string ThroughDescriptor(int dir_fd, std::string_view name) {
  std::string path = "/proc/self/fd/" + std::to_string(dir_fd);
  if (!name.empty()) path.append("/").append(name);
  return path;
}

}  // namespace

std::unique_ptr<DirWatch> DirWatch::Open(int dir_fd) {
  base::UniqueFd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!events.Valid()) return nullptr;
  const int wd = ::inotify_add_watch(events.Get(), ThroughDescriptor(dir_fd, "").c_str(),
                                     kEntryEvents | IN_DELETE_SELF | IN_ONLYDIR);
  if (wd < 0) return nullptr;
  return std::unique_ptr<DirWatch>(new DirWatch(std::move(events), dir_fd, wd));
}

int DirWatch::Follow(std::string_view name) {
  if (ended_ || name.empty() || name.find('/') != std::string_view::npos) return -1;
  const int wd = ::inotify_add_watch(events_.Get(), ThroughDescriptor(dir_fd_, name).c_str(),
                                     kFileEvents | IN_DONT_FOLLOW);
  return wd < 0 ? -1 : wd;
}

void DirWatch::Unfollow(int watch) {
  if (watch >= 0 && watch != dir_wd_) (void)::inotify_rm_watch(events_.Get(), watch);
}

DirChanges DirWatch::Take() {
  DirChanges changes;
  if (ended_ || !Drain(changes)) {
    ended_ = true;
    changes.lost = true;
  }
  if (changes.lost) {
    changes.names.clear();
    changes.files.clear();
  }
  return changes;
}

bool DirWatch::Drain(DirChanges& changes) {
  alignas(inotify_event) char buffer[16 * 1024];
  for (int reads = 0;; ++reads) {
    if (reads == kMaxReads) {
      // The rest stays queued for the next look; this one misses it.
      changes.lost = true;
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
      Note(event.wd, event.mask, name, changes);
      if (ended_) return false;
    }
  }
}

void DirWatch::Note(int wd, uint32_t mask, std::string_view entry, DirChanges& changes) {
  if (mask & IN_Q_OVERFLOW) {
    changes.lost = true;
    return;
  }
  if (wd == dir_wd_ && (mask & kDirGone)) {
    ended_ = true;
    return;
  }
  if (changes.lost || (wd == dir_wd_ && entry.empty())) return;
  const bool known = wd == dir_wd_ ? changes.names.contains(entry) : changes.files.contains(wd);
  if (!known && changes.names.size() + changes.files.size() == DirChanges::kMaxReported) {
    changes.lost = true;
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
