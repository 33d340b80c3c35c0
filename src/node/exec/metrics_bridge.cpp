// The metrics bridge of the exec service: history queries and live
// subscriptions for admitted sessions.
#include "node/exec/codes.h"
#include "node/exec/service.h"

namespace quorlet::node::exec {

// Calls that already took a copy of the old backend finish on it; later ones get the new.
void Service::SetMetrics(std::shared_ptr<MetricsBackend> backend) {
  std::lock_guard lock(mu_);
  metrics_->SetBackend(std::move(backend));
}

// The caller holds mu_. The session is checked before the backend, so an invalid session gets its
// own refusal even when no metrics are set.
base::Result<std::shared_ptr<MetricsBackend>> Service::MetricsSessionLocked(
    const base::Context& ctx, const secret::Secret& sid) {
  Q_TRY(CheckSessionLocked(ctx, sid, SessionUse::kMetrics));
  if (!metrics_->Backend()) return base::Fail(kErrMetricsUnavailable.Err());
  return metrics_->Backend();
}

base::Result<metrics::HistoryResult> Service::MetricsHistory(const base::Context& ctx,
                                                             const secret::Secret& sid,
                                                             const metrics::Param& params) {
  if (storage_failed_ || ctx.Done() || !audit_.Ready(ctx)) return StorageFailure();
  // The shared pointer is copied under the lock and queried after its release: a long query does
  // not hold up other calls, and SetMetrics cannot destroy the backend meanwhile.
  std::shared_ptr<MetricsBackend> backend;
  {
    std::lock_guard lock(mu_);
    Q_ASSIGN_OR_RETURN(backend, MetricsSessionLocked(ctx, sid));
  }
  return backend->History(ctx, params);
}

base::Result<metrics::Subscription> Service::SubscribeMetrics(const base::Context& ctx,
                                                              const secret::Secret& sid) {
  if (storage_failed_ || ctx.Done() || !audit_.Ready(ctx)) return StorageFailure();
  std::lock_guard lock(mu_);
  Q_ASSIGN_OR_RETURN(std::shared_ptr<MetricsBackend> backend, MetricsSessionLocked(ctx, sid));
  // Stays under the same lock as the session check, so the session cannot end before Add and leave
  // a subscription that nobody cancels.
  metrics::Subscription subscription = backend->Subscribe(kMetricsSubscriptionBuffer);
  auto held = std::make_shared<MetricsSubscription>(std::move(subscription.cancel));
  const SessionKey key = SessionKeyOf(sid);
  metrics_->Add(key, held);
  // Replaces the backend's own cancel, which now lives in held and is shared with the bridge. It
  // takes mu_, so it must not be called with that lock held, and the service must outlive it.
  subscription.cancel = [this, key, held] {
    std::lock_guard cancel_lock(mu_);
    held->Cancel();
    metrics_->Remove(key, held);
  };
  return subscription;
}

}  // namespace quorlet::node::exec
