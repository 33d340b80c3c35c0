#include "node/audit/verified_days.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "base/format.h"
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
    if (!IsDayFileName(name)) {
      return base::Fail(base::Errorf("%w: %s is no day file", trust::kTrustState.Err(), name));
    }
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

Walk VerifiedDays::Check(const base::Context& ctx, Storage& store, DirWatch* watch) {
  Walk walk;
  Pass pass{.watch = watch};
  if (watch != nullptr) pass.changes = watch->Take();
  if (auto walked = WalkDays(ctx, store, pass, walk); !walked) {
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

bool VerifiedDays::Relist(const Pass& pass) const {
  if (pass.watch == nullptr || pass.changes.lost || !listed_) return true;
  for (const auto& [name, what] : pass.changes.names) {
    if (name == kCheckpointName || IsTempName(name)) continue;
    if (what.removed) return true;
    if (what.added && !std::ranges::binary_search(days_, name, {}, &Day::name)) return true;
  }
  return false;
}

base::Status VerifiedDays::WalkDays(const base::Context& ctx, Storage& store, Pass& pass,
                                    Walk& walk) {
  auto checkpoint_text = store.Read(ctx, kCheckpointName);
  if (!checkpoint_text) {
    return base::Fail(base::Errorf("%s: %w", kCheckpointName, checkpoint_text.error()));
  }
  if (!*checkpoint_text) {
    return base::Fail(base::Errorf("%w: %s is missing", trust::kTrustState.Err(), kCheckpointName));
  }
  auto checkpoint = ParseCheckpoint(**checkpoint_text);
  if (!checkpoint) return base::Fail(base::Errorf("%s: %w", kCheckpointName, checkpoint.error()));
  walk.checkpoint = *checkpoint;
  // An empty log is a chain that the empty checkpoint names.
  walk.checkpoint_in_chain = NamesRecord(walk.checkpoint, walk.result.status);
  // Unless listed again, the day files are those of the last walk.
  const bool relist = Relist(pass);
  std::vector<std::string> listed;
  if (relist) {
    auto names = store.Names(ctx);
    if (!names) return base::Fail(base::Errorf("listing the directory: %w", names.error()));
    Q_ASSIGN_OR_RETURN(listed, DayFiles(std::move(*names)));
  }
  const size_t count = relist ? listed.size() : days_.size();
  if (!relist && pass.watch != nullptr && followed_) {
    Q_TRY(WalkReported(ctx, store, pass, walk));
  } else {
    followed_ = pass.watch != nullptr;
    for (size_t i = 0; i < count; ++i) {
      Q_TRY(CheckDay(ctx, store, i, relist ? listed[i] : days_[i].name, i + 1 == count, pass, walk));
      followed_ = followed_ && days_[i].watch >= 0;
    }
  }
  CarryPosition(pass, walk);
  if (days_.size() > count) days_.resize(count);
  // The day file before the last is never written again: no digests.
  if (count >= 2) std::vector<crypto::Sha256Digest>().swap(days_[count - 2].digests);
  listed_ = true;
  return base::Ok();
}

std::vector<size_t> VerifiedDays::Reported(const DirChanges& changes) const {
  std::vector<size_t> due;
  if (days_.empty()) return due;
  for (const auto& [name, what] : changes.names) {
    auto it = std::ranges::lower_bound(days_, name, {}, &Day::name);
    if (it != days_.end() && it->name == name) due.push_back(it - days_.begin());
  }
  auto of_watch = [&](int watch) {
    // Almost always the current file, which each append replaces.
    if (days_.back().watch == watch) {
      due.push_back(days_.size() - 1);
      return;
    }
    for (size_t i = 0; i < days_.size(); ++i) {
      if (days_[i].watch == watch) due.push_back(i);
    }
  };
  for (int watch : changes.files) of_watch(watch);
  for (int watch : changes.opened) of_watch(watch);
  std::ranges::sort(due);
  due.erase(std::unique(due.begin(), due.end()), due.end());
  return due;
}

base::Status VerifiedDays::WalkReported(const base::Context& ctx, Storage& store, Pass& pass,
                                        Walk& walk) {
  const size_t count = days_.size();
  // The entry after the last one passed or checked.
  size_t next = 0;
  auto pass_to = [&](size_t end) {
    if (next == end) return;
    SeeCheckpointIn(next, end, walk);
    pass.carried = end - 1;
    next = end;
  };
  auto check = [&](size_t index) -> base::Status {
    Q_TRY(CheckDay(ctx, store, index, days_[index].name, index + 1 == count, pass, walk));
    followed_ = followed_ && days_[index].watch >= 0;
    next = index + 1;
    return base::Ok();
  };
  for (size_t index : Reported(pass.changes)) {
    if (pass.moved) break;
    pass_to(index);
    Q_TRY(check(index));
  }
  // Files after one whose chain moved were verified from where it ended.
  while (pass.moved && next < count) Q_TRY(check(next));
  pass_to(count);
  return base::Ok();
}

void VerifiedDays::SeeCheckpointIn(size_t from, size_t to, Walk& walk) const {
  // The last seq grows from file to file: of the files that end at the
  // checkpoint's record or after it, only the first two can name it.
  auto it = std::lower_bound(days_.begin() + from, days_.begin() + to, walk.checkpoint.seq,
                             [](const Day& day, int64_t seq) { return day.after.seq < seq; });
  for (int n = 0; n < 2 && it != days_.begin() + to; ++n, ++it) {
    if (NamesRecord(walk.checkpoint, it->after) || NamesRecordBefore(walk.checkpoint, it->after)) {
      walk.checkpoint_in_chain = true;
    }
  }
}

bool VerifiedDays::SameVersion(const FileObservation& verified, const FileObservation& now) {
  return verified.settled && verified.stamp == now.stamp;
}

int VerifiedDays::Follow(const std::string& name, Pass& pass, Walk& walk) {
  auto followed = pass.watch->Follow(name);
  if (followed) return *followed;
  if (!walk.unwatched) walk.unwatched = base::Errorf("cannot watch %s: %w", name, followed.error());
  return -1;
}

base::Result<VerifiedDays::Look> VerifiedDays::LookAt(const base::Context& ctx, Storage& store,
                                                      const std::string& name, const Day* known,
                                                      Pass& pass, Walk& walk) {
  Look look;
  auto open = [&]() -> base::Status {
    Q_ASSIGN_OR_RETURN(look.file, store.Open(ctx, name));
    if (!look.file) {
      return base::Fail(base::Errorf("%w: no longer there", trust::kTrustState.Err()));
    }
    return base::Ok();
  };
  // The entry's watch is still on the file when the stamps show the version
  // verified then. Any other file is followed before it is looked at, so
  // that no change after the look goes unreported; one found to be another
  // version is opened again once it is followed.
  const bool may_keep = pass.watch != nullptr && known != nullptr && known->watch >= 0 &&
                        !pass.changes.files.contains(known->watch);
  if (pass.watch != nullptr && !may_keep) look.watch = Follow(name, pass, walk);
  Q_TRY(open());
  if (may_keep && SameVersion(known->seen, look.file->Seen())) {
    look.watch = known->watch;
  } else if (may_keep) {
    look.watch = Follow(name, pass, walk);
    Q_TRY(open());
  }
  // Asked while the file is open here, after every open reported so far:
  // the answer covers each of them.
  if (look.watch >= 0) pass.watch->AnswerOpens(look.watch);
  auto writing = look.file->OpenForWriting();
  if (!writing && !walk.unleased) {
    walk.unleased = base::Errorf("cannot tell who may write %s: %w", name, writing.error());
  }
  if (writing && *writing) walk.held.push_back(name);
  // Unless told otherwise, someone may: such a file is read in full, and
  // the watch asks of it again at the next check.
  look.held = !writing || *writing;
  if (look.held && look.watch >= 0) pass.watch->AskAgain(look.watch);
  return look;
}

base::Status VerifiedDays::CheckDay(const base::Context& ctx, Storage& store, size_t index,
                                    const std::string& name, bool current, Pass& pass, Walk& walk) {
  auto checked = CheckDayFile(ctx, store, index, name, current, pass, walk);
  if (!checked) return base::Fail(base::Errorf("%s: %w", name, checked.error()));
  return base::Ok();
}

base::Status VerifiedDays::CheckDayFile(const base::Context& ctx, Storage& store, size_t index,
                                        const std::string& name, bool current, Pass& pass,
                                        Walk& walk) {
  Position& position = walk.result.status;
  if (index < days_.size() && days_[index].name != name) days_.resize(index);
  const Day* known = !pass.moved && index < days_.size() ? &days_[index] : nullptr;
  // A file reported changed is checked in full, whatever its stamp says.
  const bool reported = known != nullptr && (pass.changes.names.contains(name) ||
                                             pass.changes.files.contains(known->watch));
  // Who may write the file unreported is to be asked again: it was opened,
  // or at the last look some open file could write it.
  const bool ask = known != nullptr && pass.changes.opened.contains(known->watch);
  if (known != nullptr && known->watch >= 0 && pass.watch != nullptr && !pass.changes.lost &&
      !reported && !ask && !known->held) {
    // A file taken as verified shows only its last two records.
    SeeCheckpointIn(index, index + 1, walk);
    pass.carried = index;
    return base::Ok();
  }
  CarryPosition(pass, walk);
  Q_ASSIGN_OR_RETURN(Look look, LookAt(ctx, store, name, known, pass, walk));
  const FileObservation seen = look.file->Seen();
  // A file someone could write at this look or the last one is read: a
  // write made before its holder's last close moves no stamp.
  if (known != nullptr && !reported && !look.held && !known->held &&
      SameVersion(known->seen, seen)) {
    SetWatch(days_[index], look.watch, pass.watch);
    SeeCheckpointIn(index, index + 1, walk);
    pass.carried = index;
    return base::Ok();
  }

  // Read in pieces, the current day file's each hashed once: the bytes
  // verified before need no second walk when their digests are unchanged.
  // So are a held file's, which every check reads. Any other past day file
  // is never written again, so it keeps no digests and is checked in full
  // in the rare case that it is reported or its stamp moves.
  StoredFile& file = *look.file;
  const int64_t size = seen.stamp.size;
  ChunkDigests digests;
  bool kept = false;
  if (known != nullptr && !known->digests.empty() && size >= static_cast<int64_t>(known->size)) {
    Q_TRY(ReadPieces(file, 0, static_cast<int64_t>(known->size),
                     [&digests](std::string_view piece) -> base::Status {
                       digests.Add(piece);
                       return base::Ok();
                     }));
    kept = digests.Digests() == known->digests;
  }
  if (!kept) digests = ChunkDigests();
  const int64_t from = kept ? static_cast<int64_t>(known->size) : 0;
  Position next = kept ? known->after : position;
  if (kept) SeeCheckpointIn(index, index + 1, walk);
  if (from == 0 || from < size) {
    DayFileCheck check(next, std::string_view(name).substr(0, 10),
                       [&walk](const Position& record) {
                         if (NamesRecord(walk.checkpoint, record)) walk.checkpoint_in_chain = true;
                       });
    // A file must end in "\n" before any of its records counts.
    char last = 0;
    base::Status verified =
        base::Fail(base::Errorf("%w: does not end in a line feed", trust::kTrustState.Err()));
    if (size > 0) {
      auto got = file.ReadAt(size - 1, std::span(&last, 1));
      if (!got) verified = base::Fail(std::move(got).error());
    }
    if (last == '\n') {
      verified = ReadPieces(file, from, size, [&](std::string_view piece) {
        if (current || look.held) digests.Add(piece);
        return check.Feed(piece);
      });
    }
    if (verified) verified = check.End();
    position = next;  // on failure, the last record verified
    Q_TRY(verified);
  }

  // Later files were verified from where this one ended before; `name`
  // may be the entry's own.
  pass.moved = pass.moved || known == nullptr || next != known->after;
  Keep(index,
       Day{name, seen, static_cast<size_t>(size), digests.Digests(), next, look.watch, look.held},
       pass.watch);
  position = std::move(next);
  return base::Ok();
}

void VerifiedDays::CarryPosition(Pass& pass, Walk& walk) const {
  if (pass.carried) walk.result.status = days_[*pass.carried].after;
  pass.carried.reset();
}

void VerifiedDays::SetWatch(Day& day, int watch, DirWatch* dir) {
  // Another file than the one followed before: that one's watch goes.
  if (dir != nullptr && day.watch != watch) dir->Unfollow(day.watch);
  day.watch = watch;
}

void VerifiedDays::Keep(size_t index, Day day, DirWatch* watch) {
  if (index == days_.size()) {
    days_.push_back(std::move(day));
    return;
  }
  SetWatch(days_[index], day.watch, watch);
  days_[index] = std::move(day);
}

}  // namespace quorlet::node::audit
