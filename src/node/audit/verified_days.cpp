#include "node/audit/verified_days.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "node/audit/checkpoint.h"
#include "node/audit/day_lines.h"
#include "node/audit/names.h"
#include "trust/code.h"

namespace quorlet::node::audit {
namespace {

// The day files in name order; any entry besides the checkpoint, the day
// files and temporary files fails the log.
base::Result<std::vector<std::string>> DayFiles(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<std::string> days;
  for (auto& name : names) {
    if (name == kCheckpointName || IsTempName(name)) continue;
    if (!IsDayFileName(name)) return base::Fail(trust::kTrustState);
    days.push_back(std::move(name));
  }
  return days;
}

constexpr size_t kDigestChunk = 1 << 20;

// The digests of bytes that come in order, one per kDigestChunk; the last
// one covers what came of its chunk so far.
class ChunkDigests {
 public:
  void Add(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(kDigestChunk - in_chunk_, bytes.size());
      hasher_.Update(base::AsBytes(bytes.substr(0, n)));
      in_chunk_ += n;
      bytes.remove_prefix(n);
      if (in_chunk_ == kDigestChunk) {
        done_.push_back(hasher_.Finish());
        in_chunk_ = 0;
      }
    }
  }
  std::vector<crypto::Sha256Digest> Digests() const {
    std::vector<crypto::Sha256Digest> all = done_;
    if (in_chunk_ > 0) all.push_back(hasher_.Sum());
    return all;
  }

 private:
  std::vector<crypto::Sha256Digest> done_;
  crypto::Sha256Hasher hasher_;
  size_t in_chunk_ = 0;
};

}  // namespace

bool NamesRecord(const Checkpoint& checkpoint, const Position& position) {
  return checkpoint.seq == position.seq && checkpoint.hash == position.hash;
}

bool NamesRecordBefore(const Checkpoint& checkpoint, const Position& position) {
  return position.seq >= 0 && checkpoint.seq == position.seq - 1 &&
         checkpoint.hash == position.prev;
}

Walk VerifiedDays::Check(const base::Context& ctx, Storage& store) {
  Walk walk;
  if (auto walked = WalkDays(ctx, store, walk); !walked) {
    Forget();
    walk.result.error = walked.error();
  }
  return walk;
}

std::vector<VerifiedDays::Extent> VerifiedDays::Extents() const {
  std::vector<Extent> extents;
  for (const Day& day : days_) extents.push_back({day.name, static_cast<int64_t>(day.size)});
  return extents;
}

base::Status VerifiedDays::WalkDays(const base::Context& ctx, Storage& store, Walk& walk) {
  Q_ASSIGN_OR_RETURN(auto checkpoint_text, store.Read(ctx, kCheckpointName));
  if (!checkpoint_text) return base::Fail(trust::kTrustState);
  Q_ASSIGN_OR_RETURN(walk.checkpoint, ParseCheckpoint(*checkpoint_text));
  // An empty log is a chain that the empty checkpoint names.
  walk.checkpoint_in_chain = NamesRecord(walk.checkpoint, walk.result.status);
  Q_ASSIGN_OR_RETURN(auto names, store.Names(ctx));
  Q_ASSIGN_OR_RETURN(auto days, DayFiles(std::move(names)));
  for (size_t i = 0; i < days.size(); ++i) {
    Q_TRY(CheckDay(ctx, store, i, days[i], i + 1 == days.size(), walk));
  }
  if (days_.size() > days.size()) days_.resize(days.size());
  return base::Ok();
}

base::Status VerifiedDays::CheckDay(const base::Context& ctx, Storage& store, size_t index,
                                    const std::string& name, bool current, Walk& walk) {
  Position& position = walk.result.status;
  if (index < days_.size() && days_[index].name != name) days_.resize(index);
  const Day* known = index < days_.size() ? &days_[index] : nullptr;
  // A file taken as verified shows only its last two records.
  auto seen_known = [&walk](const Position& after) {
    if (NamesRecord(walk.checkpoint, after) || NamesRecordBefore(walk.checkpoint, after)) {
      walk.checkpoint_in_chain = true;
    }
  };

  Q_ASSIGN_OR_RETURN(auto file, store.Open(ctx, name));
  if (!file) return base::Fail(trust::kTrustState);
  const FileObservation seen = file->Seen();
  if (known != nullptr && known->seen.settled && known->seen.stamp == seen.stamp) {
    position = known->after;
    seen_known(position);
    return base::Ok();
  }

  // Read in pieces, the current day file's each hashed once: the bytes
  // verified before need no second walk when their digests are unchanged.
  // A past day file is never written again, so it keeps no digests and is
  // checked in full in the rare case that its stamp moves.
  const int64_t size = seen.stamp.size;
  ChunkDigests digests;
  bool kept = false;
  if (known != nullptr && !known->digests.empty() && size >= static_cast<int64_t>(known->size)) {
    Q_TRY(ReadPieces(*file, 0, static_cast<int64_t>(known->size),
                     [&digests](std::string_view piece) -> base::Status {
                       digests.Add(piece);
                       return base::Ok();
                     }));
    kept = digests.Digests() == known->digests;
  }
  if (!kept) digests = ChunkDigests();
  const int64_t from = kept ? static_cast<int64_t>(known->size) : 0;
  Position next = kept ? known->after : position;
  if (kept) seen_known(next);
  if (from == 0 || from < size) {
    DayFileCheck check(next, std::string_view(name).substr(0, 10),
                       [&walk](const Position& record) {
                         if (NamesRecord(walk.checkpoint, record)) walk.checkpoint_in_chain = true;
                       });
    // A file must end in "\n" before any of its records counts.
    char last = 0;
    base::Status verified = base::Fail(trust::kTrustState);
    if (size > 0) {
      auto got = file->ReadAt(size - 1, std::span(&last, 1));
      if (!got) verified = base::Fail(std::move(got).error());
    }
    if (last == '\n') {
      verified = ReadPieces(*file, from, size, [&](std::string_view piece) {
        if (current) digests.Add(piece);
        return check.Feed(piece);
      });
    }
    if (verified) verified = check.End();
    position = next;  // on failure, the last record verified
    Q_TRY(verified);
  }

  Day day{name, seen, static_cast<size_t>(size), digests.Digests(), next};
  // Later files were verified from where this one ended before.
  if (kept && next == known->after) {
    days_[index] = std::move(day);
  } else {
    days_.resize(index);
    days_.push_back(std::move(day));
  }
  position = std::move(next);
  return base::Ok();
}

}  // namespace quorlet::node::audit
