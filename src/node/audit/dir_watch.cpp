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

bool DirWatch::Follow(std::string_view name) {
  if (ended_ || name.empty() || name.find('/') != std::string_view::npos) return false;
  const int wd = ::inotify_add_watch(events_.Get(), ThroughDescriptor(dir_fd_, name).c_str(),
                                     kFileEvents | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  // A file that replaced the one followed before: the old one's watch goes.
  if (auto old = watches_.find(name); old != watches_.end() && old->second != wd) {
    (void)::inotify_rm_watch(events_.Get(), old->second);
    names_.erase(old->second);
  }
  // The same file under another name, which the store refuses to read.
  if (auto other = names_.find(wd); other != names_.end() && other->second != name) {
    watches_.erase(other->second);
  }
  names_[wd] = std::string(name);
  watches_[std::string(name)] = wd;
  return true;
}

DirChanges DirWatch::Take() {
  DirChanges changes;
  if (ended_ || !Drain(changes)) {
    ended_ = true;
    changes.lost = true;
  }
  if (changes.lost) changes.names.clear();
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
  std::string name;
  DirChanges::Name what;
  if (wd == dir_wd_) {
    if (mask & kDirGone) {
      ended_ = true;
      return;
    }
    if (entry.empty()) return;
    name = entry;
    what.added = (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    what.removed = (mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
  } else {
    auto followed = names_.find(wd);
    // A watch given up already, whose last events were still queued.
    if (followed == names_.end()) return;
    name = followed->second;
    // The file is gone, or its watch dropped: reported, the name is looked
    // at, and followed, anew.
    if (mask & IN_IGNORED) {
      watches_.erase(name);
      names_.erase(followed);
    }
  }
  if (changes.lost) return;
  auto it = changes.names.find(name);
  if (it == changes.names.end()) {
    if (changes.names.size() == DirChanges::kMaxNames) {
      changes.lost = true;
      return;
    }
    it = changes.names.emplace(std::move(name), DirChanges::Name()).first;
  }
  it->second.added = it->second.added || what.added;
  it->second.removed = it->second.removed || what.removed;
}

}  // namespace quorlet::node::audit
