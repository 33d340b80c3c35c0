// What the audit log remembers of its last verification, so that the next
// one reads only what may have changed. Past day files are never written
// again, so in a sound log only the current day file is read.
//
// One rule decides what is read. What the store's watch vouches for (the
// execution daemon's log, on a file system where the watch can be trusted:
// watch_trust.h) is trusted without a look: a day file that the watch
// followed before it was looked at, that no change or open has been
// reported of since, and that no open file could write at the last look.
// Every other day file is opened, stamped by its file system itself (not
// from a cache) and asked of the kernel who may write it (OpenForWriting):
// it is taken as verified when its stamp (device, inode, size,
// modification and change time) is the one it had when verified, it was
// settled then (changed in an earlier second of the file system's clock),
// and no open file could write it at this look or the last one. Anything
// else is read and checked in full. A file someone may write, or whose
// writers cannot be told, is thus read at each look, and once more after:
// without a watch no last close is reported, and a write through a shared
// mapping into a page already dirty moves no stamp. A followed file
// someone may write stays reported opened (DirWatch::AskAgain), so that
// each check asks of it again. The names of the day files are kept as
// well, and listed again only when an entry was removed, or one that was
// not there added, or the watch lost changes (its queue overflowed, a
// mount at or under the directory changed) or ended. A walk after lost
// changes keeps the watch of each file whose stamps show it unchanged, so
// that it costs what a walk without a watch costs, and one more read of
// the watch's queue per file.
//
// What still goes unseen (watch_trust.h) takes a writer of the storage
// under the audit directory, who could as well rewrite the unsigned chain.
// A day file is read in bounded pieces. Of the current (last) day file, and
// of one held at its last look, the part verified before is compared by its
// digests, and only the lines after it are checked record by record; any
// other past day file, never written again, keeps no digests and is checked
// in full.
//
// Full walks, which read and check every record whatever was verified
// before: the first verification of every log, whose cache starts empty
// (the execution daemon's start-up, each run of the command line's
// `audit`), and Log::Verify ("audit.verify"), which forgets the cache
// first. Readiness checks and appends use the cache.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "crypto/hash.h"
#include "node/audit/checkpoint.h"
#include "node/audit/dir_watch.h"
#include "node/audit/storage.h"
#include "node/audit/verify.h"

namespace quorlet::node::audit {

// What one walk over the files found. The checkpoint is read before the
// records and left for the caller to hold against them.
struct Walk {
  // The chain's last record, or on failure the last one verified before it.
  VerifyResult result;
  Checkpoint checkpoint;
  // Whether the checkpoint's seq and hash name a record the walk came
  // through: one it checked, or the last record or the one before it of a
  // file it took as verified.
  bool checkpoint_in_chain = false;
  // Why a day file is looked at in every check although the store gave a
  // watch: the first such reason the walk met.
  std::optional<base::Error> unwatched;
  // Why the kernel could not tell who may write a day file, which is then
  // read in full at every check: the first such reason the walk met.
  std::optional<base::Error> unleased;
  // The day files that some open file may write, as the walk found them.
  std::vector<std::string> held;
};

// True when the checkpoint names the record at `position`, or the one
// before it.
bool NamesRecord(const Checkpoint& checkpoint, const Position& position);
bool NamesRecordBefore(const Checkpoint& checkpoint, const Position& position);

class VerifiedDays {
 public:
  // Reads the checkpoint, then checks the names in the store and every day
  // file, trusting what `watch` (the store's; may be null) has not reported
  // as changed. A failure forgets what was verified.
  Walk Check(const base::Context& ctx, Storage& store, DirWatch* watch = nullptr);
  // The next Check reads and verifies every record.
  void Forget() {
    days_.clear();
    listed_ = false;
    followed_ = false;
  }

  // A day file of the last walk and how many of its bytes it verified.
  struct Extent {
    std::string name;
    int64_t size = 0;
  };
  // The day files of the last successful walk, in name order.
  std::vector<Extent> Extents() const;

 private:
  struct Day {
    std::string name;
    FileObservation seen;  // taken before the verified bytes were read
    size_t size = 0;       // bytes verified
    // The digests of those bytes, kDigestChunk at a time, so that a file
    // that only grew is hashed once and only its last chunk again; none for
    // a past day file unless it was held when it was read.
    std::vector<crypto::Sha256Digest> digests;
    Position after;  // the chain after the file's last record
    // The watch on the file, set up before it was looked at; -1: none.
    int watch = -1;
    // Some open file could write it, or that could not be told, at the
    // last look.
    bool held = false;
  };

  // A file opened for a look, the watch on it (-1: none), and whether some
  // open file may write it.
  struct Look {
    std::unique_ptr<StoredFile> file;
    int watch = -1;
    bool held = false;
  };

  // One walk's view of the watch, whether the chain it walks has left the
  // one verified before, and the entry whose end the walk has reached when
  // that is not copied to its position yet.
  struct Pass {
    DirWatch* watch = nullptr;
    DirChanges changes;
    bool moved = false;
    std::optional<size_t> carried;
  };

  base::Status WalkDays(const base::Context& ctx, Storage& store, Pass& pass, Walk& walk);
  // Whether the day files may be others than those of the last walk.
  bool Relist(const Pass& pass) const;
  // With the watch following every day file of the last walk, and the
  // same names: looks only at the files reported, and at those after one
  // whose chain moved; takes the others as verified without a look.
  base::Status WalkReported(const base::Context& ctx, Storage& store, Pass& pass, Walk& walk);
  // The entries that the changes name, in order.
  std::vector<size_t> Reported(const DirChanges& changes) const;
  // Notes whether the end of an entry in [from, to), or the record before
  // it, is the checkpoint's.
  void SeeCheckpointIn(size_t from, size_t to, Walk& walk) const;
  // Checks the `index`-th day file, which continues the chain at
  // walk.result.status; `current` when it is the last. A failure names
  // the file.
  base::Status CheckDay(const base::Context& ctx, Storage& store, size_t index,
                        const std::string& name, bool current, Pass& pass, Walk& walk);
  // The same, its failures not yet naming the file.
  base::Status CheckDayFile(const base::Context& ctx, Storage& store, size_t index,
                            const std::string& name, bool current, Pass& pass, Walk& walk);
  // Opens the file to look at it, followed when the pass has a watch, and
  // asks who may write it; `known` is its entry, if any.
  base::Result<Look> LookAt(const base::Context& ctx, Storage& store, const std::string& name,
                            const Day* known, Pass& pass, Walk& walk);
  // The pass's watch on the file; -1, with the reason noted, when none.
  static int Follow(const std::string& name, Pass& pass, Walk& walk);
  // Whether `now` is sure to be the version that was verified when the
  // file looked as `verified`.
  static bool SameVersion(const FileObservation& verified, const FileObservation& now);
  // Puts `day` in place of the `index`-th entry, or after the last.
  void Keep(size_t index, Day day, DirWatch* watch);
  // Copies the end of the carried entry, if any, to the walk's position:
  // files taken as verified are passed without a copy each.
  void CarryPosition(Pass& pass, Walk& walk) const;
  // Gives the entry the watch on the file it now stands for.
  static void SetWatch(Day& day, int watch, DirWatch* dir);

  // The day files of the last verification in name order; entry i holds
  // only while entries 0 .. i-1 still end where they ended then.
  std::vector<Day> days_;
  // days_ names every day file of the last listing.
  bool listed_ = false;
  // The watch follows every file of days_.
  bool followed_ = false;
};

}  // namespace quorlet::node::audit
