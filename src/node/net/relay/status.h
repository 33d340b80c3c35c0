// The network daemon's live node status, kept for the whole life of the
// relay client across connections: reported to the relay, put into each
// device handshake and saved in state.json. Every operation takes the lock
// for its own access only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/clock.h"

namespace quorlet::node::net {

struct TrustPosition {
  uint64_t seq = 0;
  std::string head;  // unpadded base64url; empty when none

  friend bool operator==(const TrustPosition&, const TrustPosition&) = default;
};

struct StatusSnapshot {
  std::string version;
  int64_t clock_skew_ms = 0;
  bool restricted = false;
  bool forked = false;

  friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};

class Status {
 public:
  explicit Status(std::string version) : version_(std::move(version)) {}
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  // Restricted while the node's version is below a non-empty minimum.
  void EvaluateMinVersion(const std::string& min);
  void SetLatestVersion(std::string v);
  std::string LatestVersion() const;
  // The last successful release check, on the steady clock.
  void SetVersionCheckAt(base::SteadyTime t);
  std::optional<base::SteadyTime> LastVersionCheck() const;
  void SetClockSkew(int64_t ms);
  // Once forked, always forked: nothing in the daemon passes false.
  void SetForked(bool f);
  void SetHead(uint64_t seq, std::string head);
  TrustPosition Head() const;
  void SetLastSync(base::WallTime t);
  std::optional<base::WallTime> LastSync() const;
  // Restricted below the relay's minimum version, before the first sync,
  // and while the last sync is more than 600 s old or in the future.
  bool Restricted(const base::Clock& clock) const;
  StatusSnapshot Snapshot(const base::Clock& clock) const;

 private:
  bool RestrictedLocked(const base::Clock& clock) const;

  mutable std::shared_mutex mu_;
  const std::string version_;
  int64_t clock_skew_ms_ = 0;                          // guarded by mu_
  bool forked_ = false;                                // guarded by mu_
  TrustPosition head_;                                 // guarded by mu_
  std::optional<base::WallTime> last_sync_;            // guarded by mu_
  std::string latest_version_;                         // guarded by mu_
  bool min_version_restricted_ = false;                // guarded by mu_
  std::optional<base::SteadyTime> last_version_check_;  // guarded by mu_
};

std::unique_ptr<Status> NewStatus(std::string version);

}  // namespace quorlet::node::net
