// The metrics side of the device sessions: the backend that answers
// history queries and feeds live subscriptions (the metrics service), and
// each session's subscriptions, which end with the session. The bridge is
// guarded by the exec service lock, which is taken before the metrics
// service's subscription lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/context.h"
#include "base/result.h"
#include "node/exec/session_key.h"
#include "node/metrics/codes.h"
#include "node/metrics/history.h"
#include "node/metrics/param.h"
#include "node/metrics/service.h"
#include "node/metrics/subscriptions.h"

namespace quorlet::node::exec {

inline const metrics::Code kErrMetricsUnavailable{"err.metrics_unavailable"};
inline constexpr int kMetricsSubscriptionBuffer = 16;

class MetricsBackend {
 public:
  virtual ~MetricsBackend() = default;
  virtual base::Result<metrics::HistoryResult> History(const base::Context& ctx,
                                                       const metrics::Param& params) = 0;
  virtual metrics::Subscription Subscribe(int buffer) = 0;
};

// The metrics service as the backend; the service must outlive it.
class MetricsServiceBackend final : public MetricsBackend {
 public:
  explicit MetricsServiceBackend(metrics::Service& service) : service_(service) {}
  base::Result<metrics::HistoryResult> History(const base::Context& ctx,
                                               const metrics::Param& params) override {
    return service_.History(ctx, params);
  }
  metrics::Subscription Subscribe(int buffer) override { return service_.Subscribe(buffer); }

 private:
  metrics::Service& service_;
};

// One subscription of a session: the metrics service's cancel function,
// run at most once whoever ends it first.
class MetricsSubscription {
 public:
  explicit MetricsSubscription(std::function<void()> unsub) : unsub_(std::move(unsub)) {}
  void Cancel() { std::call_once(once_, unsub_); }

 private:
  std::once_flag once_;
  std::function<void()> unsub_;
};

class MetricsBridge {
 public:
  explicit MetricsBridge(std::shared_ptr<MetricsBackend> backend) : backend_(std::move(backend)) {}

  const std::shared_ptr<MetricsBackend>& Backend() const { return backend_; }
  void SetBackend(std::shared_ptr<MetricsBackend> backend) { backend_ = std::move(backend); }

  void Add(const SessionKey& session, std::shared_ptr<MetricsSubscription> subscription);
  // Forgets a subscription its holder cancelled, when the session still has it.
  void Remove(const SessionKey& session, const std::shared_ptr<MetricsSubscription>& subscription);
  // Cancels every subscription of a session that ended.
  void EndSessionLocked(const SessionKey& session);

 private:
  std::shared_ptr<MetricsBackend> backend_;
  std::map<SessionKey, std::set<std::shared_ptr<MetricsSubscription>>> subscriptions_;
};

}  // namespace quorlet::node::exec
