// One in-memory copy of a workspace's trust chain: the accepted lines, the
// verified state they produce and the evidence of a fork. Both daemons keep
// one; enrolment and device approval replay chains too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "trust/clock.h"
#include "trust/reader.h"
#include "trust/state.h"
#include "trust/state_edit.h"

namespace quorlet::trust {

struct ParsedLine;

class Chain : public StateSource {
 public:
  // An empty chain of one workspace. kTrustState without a workspace or a
  // clock; the clock must outlive the chain.
  static base::Result<std::unique_ptr<Chain>> New(std::string workspace, Clock* clock);

  // Offers one trust line: appends it when it is the valid next entry,
  // succeeds without change when it is already held (or already kept as
  // evidence), and keeps the first valid conflicting line at a held
  // sequence as fork evidence ("trust_fork"). Otherwise the code of the
  // first failed check, and nothing changes.
  base::Status Apply(std::string_view line);
  // As Apply, for a line of a stored copy that this node accepted before:
  // an entry time ahead of the clock is no refusal, as the clock may have
  // gone back since.
  base::Status ApplyStored(std::string_view line);

  // A deep copy of the current state.
  State Snapshot() const;
  // The held line and the conflicting one when that sequence has evidence;
  // otherwise empty.
  std::vector<std::string> Evidence(int64_t seq) const;

  base::Result<State> VerifiedState(const base::Context& ctx) const override;
  // As Reader::ActiveDevice over this chain.
  base::Result<std::string> ActiveDevice(const base::Context& ctx,
                                         std::string_view device_id) const;
  // May this device perform a dangerous operation now: "trust_fork",
  // "trust_restricted", "trust_inactive_device" or "trust_cooldown", the
  // first that applies.
  base::Status CheckDangerous(std::string_view device_id,
                              std::optional<base::WallTime> last_sync) const;

 private:
  struct Record {
    std::string hash;
    std::string raw;  // the line as given
    StateUndo undo;   // turns the state after this entry back into the one before
  };
  struct ForkEvidence {
    std::string hash;
    std::string raw;
  };

  Chain(std::string workspace, Clock& clock);
  base::Status Offer(std::string_view line, bool stored);
  // `now` is empty for a stored line.
  base::Status AppendLocked(std::string raw, const ParsedLine& parsed, std::string hash,
                            std::optional<Time> now);
  base::Status ConflictLocked(std::string raw, const ParsedLine& parsed, std::string hash,
                              std::optional<Time> now);
  // The state just before the held entry of sequence seq.
  State StateBeforeLocked(size_t seq) const;

  // A leaf lock: nothing but the clock is used while it is held.
  mutable std::shared_mutex mu_;
  Clock& clock_;
  State state_;                               // guarded by mu_
  std::vector<Record> records_;               // guarded by mu_; index = sequence
  std::map<int64_t, ForkEvidence> evidence_;  // guarded by mu_
};

}  // namespace quorlet::trust
