/*
 * Builds the metrics service, runs its background loops and shuts them down again. New fills in
 * defaults, opens and loads the store, and starts the recording and rotation threads once both
 * steps have succeeded. Each thread waits on its ticker and calls back into the service, so Close
 * must join both before members are destroyed. Recording samples under the service lock, while
 * live subscribers have a sampler of their own.
 */
#include "node/metrics/service.h"

#include "base/format.h"
#include "node/metrics/history_params.h"
#include "node/metrics/system_provider.h"
#include "node/platform/paths/host_paths.h"
#include "trust/code.h"

namespace quorlet::node::metrics {
namespace {

Config WithDefaults(Config cfg) {
  if (cfg.dir.empty()) cfg.dir = platform::kMetricsDir;
  if (!cfg.provider) cfg.provider = std::make_shared<SystemProvider>();
  if (cfg.clock == nullptr) cfg.clock = &base::SystemClock();
  // The clock default must be set before this line, which dereferences it.
  if (!cfg.timers) cfg.timers = std::make_shared<base::RealTimers>(*cfg.clock);
  if (cfg.interval <= base::Duration::zero()) cfg.interval = kDefaultInterval;
  return cfg;
}

}  // namespace

base::Result<std::unique_ptr<Service>> New(Config cfg) {
  cfg = WithDefaults(std::move(cfg));
  auto storage = OpenStorage(cfg.dir);
  if (!storage) {
    return base::Fail(base::Errorf("%w: failed to open metrics storage: %w",
                                   trust::kTrustStorage.Err(), storage.error()));
  }
  if (cfg.logger) (*storage)->SetLogger(*cfg.logger);
  if (auto s = (*storage)->Load(cfg.clock->Now()); !s) {
    return base::Fail(base::Errorf("%w: failed to load metrics storage: %w",
                                   trust::kTrustStorage.Err(), s.error()));
  }
  // The constructor is private and open to New as a friend, so std::make_unique could not call it.
  std::unique_ptr<Service> service(new Service(std::move(cfg), std::move(*storage)));
  Service& s = *service;
  // Held until both loops are stored: a first tick that arrives early waits in RecordPoint for
  // this lock.
  std::lock_guard lock(s.mu_);
  if (!s.cfg_.disable_periodic) {
    // The result is dropped, so a failed recording costs one point and the loop goes on with the
    // next tick.
    s.periodic_ = s.StartLoop(s.cfg_.interval, [&s] { (void)s.RecordPoint(base::Context()); });
  }
  if (!s.cfg_.disable_rotation) {
    s.rotation_ = s.StartLoop(kRotationInterval, [&s] { (void)s.storage_->Rotate(s.clock_.Now()); });
  }
  return service;
}

// Later members are built from cfg_ and clock_, so those two must stay declared first. The
// separate Sampler for subscriptions keeps live sampling from moving the baseline of the recorded
// rates.
Service::Service(Config cfg, std::unique_ptr<metrics::Storage> storage)
    : cfg_(std::move(cfg)),
      clock_(*cfg_.clock),
      storage_(std::move(storage)),
      periodic_sample_(cfg_.provider, clock_),
      subscriptions_(std::make_unique<SubscriptionManager>(
          std::make_unique<Sampler>(cfg_.provider, clock_), cfg_.timers)) {}

Service::~Service() { (void)Close(); }

Service::Loop Service::StartLoop(base::Duration period, std::function<void()> on_tick) {
  Loop loop;
  loop.ticker = cfg_.timers->NewTicker(period);
  auto [stop, cancel] = base::WithCancel(base::Context());
  loop.stop = cancel;
  // The loop keeps the queue and the stop signal it was started with. A
  // tick delivered before the stop is still served.
  loop.task = std::thread([ticks = loop.ticker->C(), stop = stop, on_tick = std::move(on_tick)] {
    for (;;) {
      auto tick = ticks->Recv(stop);
      if (!tick || !*tick) return;  // stopped, or the tick queue closed
      on_tick();
    }
  });
  return loop;
}

base::Result<Point> Service::RecordPoint(const base::Context& ctx) {
  // One lock over sampling and appending keeps points from concurrent callers in the order they
  // were sampled. If sampling fails, nothing is appended.
  std::lock_guard lock(mu_);
  Q_ASSIGN_OR_RETURN(Point point, periodic_sample_.Sample(ctx));
  Q_TRY(storage_->Append(ctx, point, clock_.Now()));
  return point;
}

base::Result<HistoryResult> Service::History(const base::Context& ctx, const Param& params) {
  Q_ASSIGN_OR_RETURN(HistoryQuery query, ParseHistoryParams(params));
  return storage_->QueryHistory(ctx, query);
}

base::Status Service::Rotate(base::WallTime now) { return storage_->Rotate(now); }

Subscription Service::Subscribe(int buffer) { return subscriptions_->Subscribe(buffer); }

// May be called again, as the destructor does after an explicit Close: moving a loop out leaves
// its ticker null, so the second call finds nothing to stop or join. It must not run on a loop's
// own thread, which would then try to join itself.
base::Status Service::Close() {
  Loop periodic, rotation;
  {
    std::lock_guard lock(mu_);
    for (auto [from, to] : {std::pair{&periodic_, &periodic}, std::pair{&rotation_, &rotation}}) {
      if (!from->ticker) continue;
      from->ticker->Stop();
      from->stop();
      *to = std::move(*from);
    }
  }
  // Not under mu_: the recording loop may be waiting for it.
  if (periodic.task.joinable()) periodic.task.join();
  if (rotation.task.joinable()) rotation.task.join();
  subscriptions_->Close();
  return {};
}

}  // namespace quorlet::node::metrics
