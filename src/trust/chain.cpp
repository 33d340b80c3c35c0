/*
 * Keeps a chain of trust entries and the state they add up to. Each offered line is parsed outside
 * the lock, then either extends the chain or is compared with the entry already held at its
 * sequence. Validation edits a state in place and returns an undo, which is stored with the record
 * so that earlier states can be rebuilt. Once a fork is found the flag stays set, and dangerous
 * operations are refused from then on.
 */
#include "trust/chain.h"

#include <mutex>

#include "trust/code.h"
#include "trust/dangerous.h"
#include "trust/entry.h"
#include "trust/parsed_line.h"
#include "trust/policy.h"
#include "trust/validate.h"

namespace quorlet::trust {

base::Result<std::unique_ptr<Chain>> Chain::New(std::string workspace, Clock* clock) {
  if (workspace.empty() || clock == nullptr) return base::Fail(kTrustState);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Chain>(new Chain(std::move(workspace), *clock));
}

Chain::Chain(std::string workspace, Clock& clock) : clock_(clock) {
  state_.ws = std::move(workspace);
}

base::Status Chain::Apply(std::string_view line) { return Offer(line, false); }

base::Status Chain::ApplyStored(std::string_view line) { return Offer(line, true); }

base::Status Chain::Offer(std::string_view line, bool stored) {
  // Parsing and hashing need no lock.
  std::string raw(line);
  Q_ASSIGN_OR_RETURN(ParsedLine parsed, ParseLine(raw));
  std::string hash = std::move(parsed.hash);
  std::unique_lock lock(mu_);
  std::optional<Time> now;
  // With no time given, validation has no clock to hold a stored entry against.
  if (!stored) now = AtSecond(clock_.Now());
  const int64_t seq = parsed.entry.seq;
  // The sign is tested first because a negative number would turn into a huge unsigned one. With 3
  // records, sequences 0 to 2 are conflicts or repeats, and 3 or more go on to validation.
  if (seq < 0 || static_cast<uint64_t>(seq) >= records_.size()) {
    return AppendLocked(std::move(raw), parsed, std::move(hash), now);
  }
  return ConflictLocked(std::move(raw), parsed, std::move(hash), now);
}

base::Status Chain::AppendLocked(std::string raw, const ParsedLine& parsed, std::string hash,
                                 std::optional<Time> now) {
  // Judged by the state the entry would extend, before it changes.
  bool refused_while_forked =
      state_.forked && DangerousBody(state_, parsed.entry.kind, parsed.body);
  Q_ASSIGN_OR_RETURN(StateUndo undo, ValidateInPlace(parsed, now, state_));
  // Refused only after validation, so an invalid line reports its own fault. The state has already
  // been changed by then and must be put back.
  if (refused_while_forked) {
    Undo(state_, undo);
    return base::Fail(kTrustFork);
  }
  // Copied before the next line moves the hash away.
  state_.head = hash;
  records_.push_back(Record{std::move(hash), std::move(raw), std::move(undo)});
  return base::Ok();
}

base::Status Chain::ConflictLocked(std::string raw, const ParsedLine& parsed, std::string hash,
                                   std::optional<Time> now) {
  const Entry& entry = parsed.entry;
  auto seq = static_cast<size_t>(entry.seq);
  // Offering a held line again succeeds, which makes replays harmless.
  if (hash == records_[seq].hash) return base::Ok();
  // The genesis entry is signed by its own root device, so anyone can make
  // a valid one: a different genesis is a foreign chain, not a fork.
  if (seq == 0) return base::Fail(kTrustPrevious);
  auto held = evidence_.find(entry.seq);
  if (held != evidence_.end() && held->second.hash == hash) return base::Ok();
  // A copy, so validating the rival line in place leaves state_ alone.
  State before = StateBeforeLocked(seq);
  // An invalid conflicting line is no fork.
  Q_TRY(ValidateInPlace(parsed, now, before));
  // Only the first rival is kept; a later, different one still returns the fork error.
  if (held == evidence_.end()) {
    evidence_.emplace(entry.seq, ForkEvidence{std::move(hash), std::move(raw)});
  }
  state_.forked = true;
  return base::Fail(kTrustFork);
}

State Chain::StateBeforeLocked(size_t seq) const {
  State state = state_;
  // Undoes from the newest back, since each undo fits only the state right after its entry. With 5
  // records and seq 2 it undoes 4, 3 and 2.
  for (size_t i = records_.size(); i-- > seq;) Undo(state, records_[i].undo);
  return state;
}

State Chain::Snapshot() const {
  std::shared_lock lock(mu_);
  return state_;
}

std::vector<std::string> Chain::Evidence(int64_t seq) const {
  std::shared_lock lock(mu_);
  auto it = evidence_.find(seq);
  if (it == evidence_.end()) return {};
  // Evidence is stored only for sequences below records_.size(), and records are never removed, so
  // the index is in range.
  return {records_[static_cast<size_t>(seq)].raw, it->second.raw};
}

base::Result<State> Chain::VerifiedState(const base::Context& ctx) const {
  if (ctx.Done()) return base::Fail(StorageError());
  // Snapshot takes the lock itself, so it must not be called with mu_ held.
  return Snapshot();
}

base::Result<std::string> Chain::ActiveDevice(const base::Context& ctx,
                                              std::string_view device_id) const {
  return ActiveDeviceIn(this, ctx, device_id);
}

base::Status Chain::CheckDangerous(std::string_view device_id,
                                   std::optional<base::WallTime> last_sync) const {
  std::shared_lock lock(mu_);
  if (state_.forked) return base::Fail(kTrustFork);
  base::WallTime now = clock_.Now();
  if (RestrictedAt(last_sync, now)) return base::Fail(kTrustRestricted);
  auto it = state_.devices.find(device_id);
  if (it == state_.devices.end() || !it->second.active) return base::Fail(kTrustInactiveDevice);
  // Uses the same conversion to seconds as Offer, so cooldowns and entry times are measured alike.
  if (!it->second.CooledAt(AtSecond(now))) return base::Fail(kTrustCooldown);
  return base::Ok();
}

}  // namespace quorlet::trust
