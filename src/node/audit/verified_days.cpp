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

VerifyResult VerifiedDays::Check(const base::Context& ctx, Storage& store) {
  Position position;
  auto walked = Walk(ctx, store, position);
  if (!walked) {
    Forget();
    return VerifyResult{std::move(position), walked.error()};
  }
  return VerifyResult{std::move(position), std::nullopt};
}

base::Status VerifiedDays::Walk(const base::Context& ctx, Storage& store, Position& position) {
  Q_ASSIGN_OR_RETURN(auto checkpoint_text, store.Read(ctx, kCheckpointName));
  if (!checkpoint_text) return base::Fail(trust::kTrustState);
  Q_ASSIGN_OR_RETURN(Checkpoint checkpoint, ParseCheckpoint(*checkpoint_text));
  Q_ASSIGN_OR_RETURN(auto names, store.Names(ctx));
  Q_ASSIGN_OR_RETURN(auto days, DayFiles(std::move(names)));
  for (size_t i = 0; i < days.size(); ++i) Q_TRY(CheckDay(ctx, store, i, days[i], position));
  if (days_.size() > days.size()) days_.resize(days.size());
  if (checkpoint.seq != position.seq || checkpoint.hash != position.hash) return base::Fail(trust::kTrustState);
  return base::Ok();
}

base::Status VerifiedDays::CheckDay(const base::Context& ctx, Storage& store, size_t index,
                                    const std::string& name, Position& position) {
  if (index < days_.size() && days_[index].name != name) days_.resize(index);
  const Day* known = index < days_.size() ? &days_[index] : nullptr;

  Q_ASSIGN_OR_RETURN(auto seen, store.Observe(ctx, name));
  if (!seen) return base::Fail(trust::kTrustState);
  if (known != nullptr && known->seen.settled && known->seen.stamp == seen->stamp) {
    position = known->after;
    return base::Ok();
  }

  Q_ASSIGN_OR_RETURN(auto content, store.Read(ctx, name));
  if (!content) return base::Fail(trust::kTrustState);
  const std::string_view text = *content;
  // The bytes verified before need no second walk when they are unchanged.
  const bool kept = known != nullptr && SamePrefix(text, known->size, known->digests);
  const size_t from = kept ? known->size : 0;
  Position next = kept ? known->after : position;
  if (from == 0 || from < text.size()) {
    auto verified = VerifyDayFile(next, std::string_view(name).substr(0, 10), text.substr(from));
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
