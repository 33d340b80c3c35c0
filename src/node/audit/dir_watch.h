// Changes to a store's directory and to the files in it that it was told to
// follow, as the kernel reports them; what it may be trusted with is told in
// watch_trust.h. Of a followed file it reports each write and truncation
// through a descriptor, each change of its attributes or link count, its
// rename and its removal, and each open of it; of a write through a shared
// mapping it reports only the last close of the open file the mapping came
// from. Of the directory it reports each entry created, removed or renamed.
// A change of the mounts at or under the directory is reported as changes
// lost; other mounts cannot reach its files (mounts_under.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"
#include "node/audit/mounts_under.h"

namespace quorlet::node::audit {

// What was reported since the last look.
struct DirChanges {
  struct Name {
    bool added = false;    // an entry was created under the name, or renamed to it
    bool removed = false;  // the entry of the name was removed, or renamed away
  };
  // Some changes went unreported (the kernel's queue overflowed, a mount
  // at or under the directory changed, or the watch ended): the rest is
  // not all that changed.
  bool lost = false;
  // Each entry of the directory a change was reported of, by name.
  std::map<std::string, Name, std::less<>> names;
  // Each followed file a change was reported of, by the watch that
  // Follow gave for it.
  std::set<int> files;
  // Each followed file an open was reported of and not answered since,
  // by its watch: the open may be for writing.
  std::set<int> opened;

  // Past this many names, files and opens together, `lost` is set instead.
  static constexpr size_t kMaxReported = 512;
};

class DirWatch {
 public:
  // Watches the entries of the directory open as dir_fd, which must stay
  // open as long as the watch. Fails, saying why, where the watch would
  // not see every change (watch_trust.h) or the kernel gives none.
  static base::Result<std::unique_ptr<DirWatch>> Open(int dir_fd);

  // What was reported since the last call, read without blocking.
  DirChanges Take();
  // Follows the file the plain name now leads to (not following a link):
  // its changes from here on are reported under the watch this gives, the
  // same for as long as it is the same file. Fails when the kernel gives
  // no watch, or the file is on another device than the directory.
  base::Result<int> Follow(std::string_view name);
  // Unfollows a file: its watch is reported once more, as gone.
  void Unfollow(int watch);
  // Reads what is queued and forgets the opens reported so far of the
  // followed file: the caller, holding it open, then asks the kernel who
  // may write it (OpenForWriting), which answers for all of them.
  void AnswerOpens(int watch);
  // Reports the followed file as opened once more at the next look: the
  // kernel answered that some open file may write it.
  void AskAgain(int watch);
  // Once the directory's watch has gone (the directory removed, its file
  // system unmounted, the watch failing), nothing more is reported.
  bool Ended() const { return ended_; }

 private:
  DirWatch(base::UniqueFd events, std::unique_ptr<MountsUnder> mounts, int dir_fd, int dir_wd,
           dev_t device)
      : events_(std::move(events)),
        mounts_(std::move(mounts)),
        dir_fd_(dir_fd),
        dir_wd_(dir_wd),
        device_(device) {}
  // Reads what is queued into pending_, at most a bounded amount.
  void Drain();
  bool DrainEvents();
  // Takes in one event; `entry` is the name it carries.
  void Note(int wd, uint32_t mask, std::string_view entry);
  base::UniqueFd events_;
  std::unique_ptr<MountsUnder> mounts_;
  const int dir_fd_;
  const int dir_wd_;
  const dev_t device_;
  bool ended_ = false;
  // What was read and not taken yet.
  DirChanges pending_;
};

}  // namespace quorlet::node::audit
