/*
 * Keeps the node's status behind one shared mutex: setters take it exclusively, getters share it
 * and return copies. The restricted state is not stored but worked out at each question from the
 * minimum-version flag and the last sync. It can therefore change as time passes, with no setter
 * called.
 */
#include "node/net/relay/status.h"

#include <mutex>

#include "node/update/version_compare.h"
#include "trust/policy.h"

namespace quorlet::node::net {

std::unique_ptr<Status> NewStatus(std::string version) {
  return std::make_unique<Status>(std::move(version));
}

void Status::EvaluateMinVersion(const std::string& min) {
  std::unique_lock lock(mu_);
  // Replaces the earlier verdict, so an empty minimum lifts the restriction. With version 1.2.3, a
  // minimum of 1.2.4 restricts and 1.2.3 does not.
  min_version_restricted_ = !min.empty() && update::CompareVersion(version_, min) < 0;
}

void Status::SetLatestVersion(std::string v) {
  std::unique_lock lock(mu_);
  latest_version_ = std::move(v);
}

std::string Status::LatestVersion() const {
  std::shared_lock lock(mu_);
  return latest_version_;
}

void Status::SetVersionCheckAt(base::SteadyTime t) {
  std::unique_lock lock(mu_);
  last_version_check_ = t;
}

std::optional<base::SteadyTime> Status::LastVersionCheck() const {
  std::shared_lock lock(mu_);
  return last_version_check_;
}

void Status::SetClockSkew(int64_t ms) {
  std::unique_lock lock(mu_);
  clock_skew_ms_ = ms;
}

void Status::SetForked(bool f) {
  std::unique_lock lock(mu_);
  forked_ = f;
}

void Status::SetHead(uint64_t seq, std::string head) {
  std::unique_lock lock(mu_);
  head_ = TrustPosition{seq, std::move(head)};
}

TrustPosition Status::Head() const {
  std::shared_lock lock(mu_);
  return head_;
}

void Status::SetLastSync(base::WallTime t) {
  std::unique_lock lock(mu_);
  last_sync_ = t;
}

std::optional<base::WallTime> Status::LastSync() const {
  std::shared_lock lock(mu_);
  return last_sync_;
}

bool Status::Restricted(const base::Clock& clock) const {
  std::shared_lock lock(mu_);
  return RestrictedLocked(clock);
}

StatusSnapshot Status::Snapshot(const base::Clock& clock) const {
  std::shared_lock lock(mu_);
  // All fields are read under one lock, so they belong to the same moment.
  return StatusSnapshot{version_, clock_skew_ms_, RestrictedLocked(clock), forked_};
}

// The caller must hold mu_, shared or exclusive. Taking it again here would lock a shared_mutex
// twice on one thread, which is undefined.
bool Status::RestrictedLocked(const base::Clock& clock) const {
  if (min_version_restricted_) return true;
  return trust::Restricted(last_sync_, clock);
}

}  // namespace quorlet::node::net
