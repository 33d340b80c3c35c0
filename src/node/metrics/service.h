// The execution daemon's metrics service: records one sample a minute into
// the day-file store, rotates the store hourly, answers history queries and
// feeds live subscribers. History and Subscribe are the exec service's
// metrics backend.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "base/timers.h"
#include "node/metrics/history.h"
#include "node/metrics/param.h"
#include "node/metrics/provider.h"
#include "node/metrics/sampler.h"
#include "node/metrics/storage.h"
#include "node/metrics/subscriptions.h"
#include "trust/clock.h"

namespace quorlet::node::metrics {

inline constexpr base::Duration kDefaultInterval = std::chrono::seconds(60);
inline constexpr base::Duration kRotationInterval = std::chrono::hours(1);

// Every member may be left empty.
struct Config {
  std::string dir;                         // platform::kMetricsDir
  std::shared_ptr<Provider> provider;      // SystemProvider
  trust::Clock* clock = nullptr;           // the system clock
  std::shared_ptr<base::Timers> timers;    // RealTimers on the clock
  base::Duration interval{0};              // kDefaultInterval when not positive
  bool disable_periodic = false;           // no recording loop
  bool disable_rotation = false;           // no rotation loop
  std::optional<base::Logger> logger;      // none: the store discards its log lines
};

class Service {
 public:
  ~Service();  // Close
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Samples and appends one point; the day file is chosen by a second
  // clock reading.
  base::Result<Point> RecordPoint(const base::Context& ctx);
  base::Result<HistoryResult> History(const base::Context& ctx, const Param& params);
  base::Status Rotate(base::WallTime now);
  Subscription Subscribe(int buffer);
  metrics::Storage& Storage() { return *storage_; }
  SubscriptionManager& Subscriptions() { return *subscriptions_; }
  // Stops both loops and waits for them, then ends every subscription.
  // Today's file stays plain. Always succeeds.
  base::Status Close();

 private:
  struct Loop {
    std::unique_ptr<base::Ticker> ticker;  // absent for a disabled loop and after Close
    base::CancelFunc stop;
    std::thread task;
  };

  Service(Config cfg, std::unique_ptr<metrics::Storage> storage);
  friend base::Result<std::unique_ptr<Service>> New(Config cfg);
  // Starts a loop running `on_tick` on each tick of a ticker of `period`.
  Loop StartLoop(base::Duration period, std::function<void()> on_tick);

  std::mutex mu_;  // held through each recording; before the sampler's and the store's locks
  const Config cfg_;
  base::Clock& clock_;
  const std::unique_ptr<metrics::Storage> storage_;
  Sampler periodic_sample_;                              // guarded by mu_
  const std::unique_ptr<SubscriptionManager> subscriptions_;
  Loop periodic_;  // guarded by mu_
  Loop rotation_;  // guarded by mu_
};

// Opens and loads (rotates) the store, then starts the loops.
base::Result<std::unique_ptr<Service>> New(Config cfg);

}  // namespace quorlet::node::metrics
