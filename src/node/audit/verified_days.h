// What the audit log remembers of its last verification, so that the next
// one reads only what may have changed. Past day files are never written
// again, so in a sound log only the current day file is read.
//
// What it trusts, given the store's watch (the execution daemon's log, on a
// file system where the watch can be trusted: watch_trust.h): a day file
// that the watch followed before it was looked at, that no change or open
// has been reported of since, and that no open file could write unreported
// at the last look, is taken as verified without a look. A file reported
// changed, or that an open file could write at the last look, is read and
// checked in full; of a file reported opened the kernel is asked again who
// may write it, and it is read only when someone may. A file someone may
// write stays reported opened (DirWatch::AskAgain), so each check asks and
// reads it again until no open file can write it. The names of the day
// files are kept as well, and listed again only when an entry was removed,
// or one that was not there added. When the watch lost changes (the
// kernel's queue overflowed, the mount table changed) or ended, and for a
// file it could not follow, the stamps decide, as they do without a watch,
// and the kernel is asked again who may write each file.
//
// Without a watch: a day file whose stamp (device, inode, size,
// modification and change time) is the one it had when verified, and that
// was settled then (changed in an earlier second of the file system's
// clock), is taken as verified without reading a byte. A change that moves
// none of these is not seen until a full walk: a write through a shared
// mapping into a page that is already dirty changes a settled file and
// keeps its size and times.
//
// Only a writer of the audit directory can make a change that goes unseen,
// and it could as well rewrite the unsigned chain. Every other day file is
// read in bounded pieces. Of the current (last) day file, the part verified
// before is compared by its digests, and only the lines after it are
// checked record by record; a past day file, never written again, keeps no
// digests and is checked in full.
//
// Full walks, which read and check every record whatever was verified
// before: the first verification of every log, whose cache starts empty
// (the execution daemon's start-up, each run of the command line's
// `audit`), and Log::Verify ("audit.verify"), which forgets the cache
// first. Readiness checks and appends use the cache.
#pragma once

#include <cstddef>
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
    // a past day file.
    std::vector<crypto::Sha256Digest> digests;
    Position after;  // the chain after the file's last record
    // The watch on the file, set up before it was looked at; -1: none.
    int watch = -1;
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
  // walk.result.status; `current` when it is the last.
  base::Status CheckDay(const base::Context& ctx, Storage& store, size_t index,
                        const std::string& name, bool current, Pass& pass, Walk& walk);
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
