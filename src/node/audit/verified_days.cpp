#include "node/audit/verified_days.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "node/audit/checkpoint.h"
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

// The digests of bytes[from ..], one per chunk; `from` is a chunk boundary.
void AppendDigests(std::vector<crypto::Sha256Digest>& digests, std::string_view bytes,
                   size_t from) {
  for (size_t at = from; at < bytes.size(); at += kDigestChunk) {
    digests.push_back(crypto::Sha256(base::AsBytes(bytes.substr(at, kDigestChunk))));
  }
}

// Whether bytes begin with the `size` bytes that `digests` were taken of.
bool SamePrefix(std::string_view bytes, size_t size,
                const std::vector<crypto::Sha256Digest>& digests) {
  if (bytes.size() < size) return false;
  std::vector<crypto::Sha256Digest> now;
  AppendDigests(now, bytes.substr(0, size), 0);
  return now == digests;
}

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
  for (size_t i = 0; i < days.size(); ++i) Q_TRY(CheckDay(ctx, store, i, days[i], walk));
  if (days_.size() > days.size()) days_.resize(days.size());
  return base::Ok();
}

base::Status VerifiedDays::CheckDay(const base::Context& ctx, Storage& store, size_t index,
                                    const std::string& name, Walk& walk) {
  Position& position = walk.result.status;
  if (index < days_.size() && days_[index].name != name) days_.resize(index);
  const Day* known = index < days_.size() ? &days_[index] : nullptr;
  // A file taken as verified shows only its last two records.
  auto seen_known = [&walk](const Position& after) {
    if (NamesRecord(walk.checkpoint, after) || NamesRecordBefore(walk.checkpoint, after)) {
      walk.checkpoint_in_chain = true;
    }
  };

  Q_ASSIGN_OR_RETURN(auto seen, store.Observe(ctx, name));
  if (!seen) return base::Fail(trust::kTrustState);
  if (known != nullptr && known->seen.settled && known->seen.stamp == seen->stamp) {
    position = known->after;
    seen_known(position);
    return base::Ok();
  }

  Q_ASSIGN_OR_RETURN(auto content, store.Read(ctx, name));
  if (!content) return base::Fail(trust::kTrustState);
  const std::string_view text = *content;
  // The bytes verified before need no second walk when they are unchanged.
  const bool kept = known != nullptr && SamePrefix(text, known->size, known->digests);
  const size_t from = kept ? known->size : 0;
  Position next = kept ? known->after : position;
  if (kept) seen_known(next);
  if (from == 0 || from < text.size()) {
    auto verified = VerifyDayFile(next, std::string_view(name).substr(0, 10), text.substr(from),
                                  [&walk](const Position& record) {
                                    if (NamesRecord(walk.checkpoint, record)) {
                                      walk.checkpoint_in_chain = true;
                                    }
                                  });
    position = next;  // on failure, the last record verified
    Q_TRY(verified);
  }

  Day day{name, *seen, text.size(), kept ? known->digests : std::vector<crypto::Sha256Digest>(),
          next};
  // A partial last chunk is hashed again with what follows it.
  const size_t whole = from / kDigestChunk;
  day.digests.resize(std::min(day.digests.size(), whole));
  AppendDigests(day.digests, text, whole * kDigestChunk);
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
