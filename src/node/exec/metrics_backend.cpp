/*
 * Tracks the live subscriptions of each session, and drops a session's map entry as soon as its
 * set is empty.
 */
#include "node/exec/metrics_backend.h"

namespace quorlet::node::exec {

void MetricsBridge::Add(const SessionKey& session,
                        std::shared_ptr<MetricsSubscription> subscription) {
  subscriptions_[session].insert(std::move(subscription));
}

void MetricsBridge::Remove(const SessionKey& session,
                           const std::shared_ptr<MetricsSubscription>& subscription) {
  // Uses find because the session may already have ended; operator[] would leave an empty entry
  // behind.
  auto it = subscriptions_.find(session);
  if (it == subscriptions_.end()) return;
  it->second.erase(subscription);
  if (it->second.empty()) subscriptions_.erase(it);
}

void MetricsBridge::EndSessionLocked(const SessionKey& session) {
  auto it = subscriptions_.find(session);
  if (it == subscriptions_.end()) return;
  // Harmless for a subscription its holder has already cancelled, since Cancel runs once.
  for (const auto& subscription : it->second) subscription->Cancel();
  subscriptions_.erase(it);
}

}  // namespace quorlet::node::exec
