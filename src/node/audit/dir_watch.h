// Changes to a store's directory and to the files in it that it was told to
// follow, as the kernel reports them. Of a followed file the kernel reports
// every write and truncation, through whichever name or descriptor, each
// change of its attributes or link count, its rename and its removal; of a
// write through a shared mapping it reports only the release of the
// mapping. Of the directory it reports each entry created, removed or
// renamed.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/fd.h"

namespace quorlet::node::audit {

// What was reported since the last look.
struct DirChanges {
  struct Name {
    bool added = false;    // an entry was created under the name, or renamed to it
    bool removed = false;  // the entry of the name was removed, or renamed away
  };
  // Some changes went unreported (the kernel's queue overflowed, or the
  // watch ended): `names` and `files` are not all that changed.
  bool lost = false;
  // Each entry of the directory a change was reported of, by name.
  std::map<std::string, Name, std::less<>> names;
  // Each followed file a change was reported of, by the watch that
  // Follow gave for it.
  std::set<int> files;

  // Past this many names and files together, `lost` is set instead.
  static constexpr size_t kMaxReported = 512;
};

class DirWatch {
 public:
  // Watches the entries of the directory open as dir_fd, which must stay
  // open as long as the watch; none when the kernel gives no watch.
  static std::unique_ptr<DirWatch> Open(int dir_fd);

  // What was reported since the last call, read without blocking.
  DirChanges Take();
  // Follows the file the plain name now leads to (not following a link):
  // its changes from here on are reported under the watch this gives, the
  // same for as long as it is the same file; -1 when the kernel gives none.
  int Follow(std::string_view name);
  // Stops following a file: its watch is reported once more, as gone.
  void Unfollow(int watch);
  // Once the directory's watch has gone (the directory removed, its file
  // system unmounted, the watch failing), nothing more is reported.
  bool Ended() const { return ended_; }

 private:
  DirWatch(base::UniqueFd events, int dir_fd, int dir_wd)
      : events_(std::move(events)), dir_fd_(dir_fd), dir_wd_(dir_wd) {}
  // Reads what is queued, at most a bounded amount; false once the watch
  // can no longer be read.
  bool Drain(DirChanges& changes);
  // Takes in one event; `entry` is the name it carries.
  void Note(int wd, uint32_t mask, std::string_view entry, DirChanges& changes);

  base::UniqueFd events_;
  const int dir_fd_;
  const int dir_wd_;
  bool ended_ = false;
};

}  // namespace quorlet::node::audit
