// Applying trust entries that the network daemon passes on: each is
// validated against the stored copy, the copy is saved, and the outcome
// recorded in the audit log.
#include <set>

#include "node/audit/event.h"
#include "node/exec/codes.h"
#include "node/exec/service.h"
#include "node/exec/trust_copy.h"
#include "trust/code.h"
#include "trust/entry.h"

namespace quorlet::node::exec {
namespace {

audit::Event Rejection(std::string code) {
  audit::Event event;
  event.action = audit::kActionTrustReject;
  event.code = trust::Code(std::move(code));
  return event;
}

// The outcome of one call, once its entries were offered.
audit::Event Outcome(bool forked, size_t lines) {
  audit::Event event;
  event.action = forked ? audit::kActionTrustFork : audit::kActionTrustApply;
  if (forked) event.code = trust::kTrustFork;
  event.count = static_cast<int64_t>(lines);
  return event;
}

}  // namespace

base::Result<std::string> Service::Apply(const base::Context& ctx,
                                         const std::vector<base::Bytes>& entries) {
  std::lock_guard lock(mu_);
  if (ctx.Done() || storage_failed_) return StorageFailure();
  auto replayed = Replay(Pin{workspace_, genesis_hash_, &clock_}, entries_);
  if (!replayed) {
    storage_failed_ = true;
    return StorageFailure();
  }
  trust::Chain& chain = **replayed;
  std::vector<std::string> lines = entries_;
  std::set<std::string, std::less<>> hashes;
  for (const auto& line : entries_) {
    if (auto hash = trust::Hash(line)) hashes.insert(*hash);
  }

  bool forked = false;
  for (const auto& raw : entries) {
    const std::string_view entry = base::AsText(raw);
    const int64_t before = chain.Snapshot().seq;
    base::Status applied = CheckGenesis(entry, genesis_hash_);
    if (applied) applied = chain.Apply(entry);
    if (!applied && !trust::kTrustFork.Matches(applied.error())) {
      if (!audit_.Append(ctx, Rejection(TrustCode(applied.error())))) return StorageFailure();
      return base::Fail(applied.error());
    }
    const bool retained = applied || RetainedFork(chain, entry);
    if (retained) {
      auto hash = trust::Hash(entry);
      if (hash && hashes.insert(*hash).second) lines.emplace_back(entry);
    }
    if (applied) continue;
    auto parsed = trust::Parse(entry);
    if (!retained && parsed && parsed->seq > before) {
      // A new entry that a forked chain refuses: nothing of the call is kept.
      if (!audit_.Append(ctx, Rejection(trust::kTrustFork.Value()))) return StorageFailure();
      return base::Fail(applied.error());
    }
    // A conflict at a held sequence: the copy is saved up to it, the rest
    // of the call is ignored.
    forked = true;
    break;
  }

  if (lines.size() > entries_.size()) {
    if (!files_.WriteAtomic(ctx, kTrustFile, TrustFileText(lines))) {
      storage_failed_ = true;
      return StorageFailure();
    }
  }
  chain_ = std::move(*replayed);
  entries_ = std::move(lines);
  CloseInvalidLocked(ctx);
  if (!CacheLocked(ctx)) {
    storage_failed_ = true;
    return StorageFailure();
  }
  if (!audit_.Append(ctx, Outcome(forked, entries_.size()))) return StorageFailure();
  if (forked) return base::Fail(trust::kTrustFork.Err());
  return chain_->Snapshot().head;
}

}  // namespace quorlet::node::exec
