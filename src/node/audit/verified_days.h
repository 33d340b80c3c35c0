// What the audit log remembers of its last verification, so that the next
// one reads only what may have changed. Past day files are never written
// again, so in a sound log only the current day file is read.
//
// What it trusts: a day file whose stamp (device, inode, size, modification
// and change time) is the one it had when verified, and that was settled
// then (changed in an earlier second of the file system's clock), is taken
// as verified without reading a byte. A change that moves none of these is
// not seen until a full walk: a write through a shared mapping into a page
// that is already dirty changes a settled file and keeps its size and
// times. Only a writer of the audit directory can make one, and it could
// as well rewrite the unsigned chain. Every other day file is read in
// bounded pieces. Of the current (last) day file, the part verified before
// is compared by its digests, and only the lines after it are checked
// record by record; a past day file, never written again, keeps no digests
// and is checked in full.
//
// Full walks, which read and check every record whatever was verified
// before: the first verification of every log, whose cache starts empty
// (the execution daemon's start-up, each run of the command line's
// `audit`), and Log::Verify ("audit.verify"), which forgets the cache
// first. Readiness checks and appends use the cache.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "crypto/hash.h"
#include "node/audit/checkpoint.h"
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
};

// True when the checkpoint names the record at `position`, or the one
// before it.
bool NamesRecord(const Checkpoint& checkpoint, const Position& position);
bool NamesRecordBefore(const Checkpoint& checkpoint, const Position& position);

class VerifiedDays {
 public:
  // Reads the checkpoint, then checks the names in the store and every day
  // file. A failure forgets what was verified.
  Walk Check(const base::Context& ctx, Storage& store);
  // The next Check reads and verifies every record.
  void Forget() { days_.clear(); }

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
  };

  base::Status WalkDays(const base::Context& ctx, Storage& store, Walk& walk);
  // Checks the `index`-th day file, which continues the chain at
  // walk.result.status; `current` when it is the last.
  base::Status CheckDay(const base::Context& ctx, Storage& store, size_t index,
                        const std::string& name, bool current, Walk& walk);

  // The day files of the last verification in name order; entry i holds
  // only while entries 0 .. i-1 still end where they ended then.
  std::vector<Day> days_;
};

}  // namespace quorlet::node::audit
