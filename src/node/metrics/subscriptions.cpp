/*
 * Samples metrics on a ticker and offers each point to the subscribers' queues. All state sits in
 * a Core guarded by one mutex and co-owned by the manager and the running worker, while cancel
 * functions hold it weakly. The first subscriber starts the ticker and worker; removing the last
 * one, or Close, stops both. The Locked methods need mu held by the caller, and the worker takes
 * the same mutex for each tick, so it must be free when the destructor waits.
 */
#include "node/metrics/subscriptions.h"

#include <mutex>

namespace quorlet::node::metrics {

// Shared with the workers and the cancel functions, which may outlive a
// moment of the manager's life.
struct SubscriptionManager::Core {
  Core(std::unique_ptr<Sampler> s, std::shared_ptr<base::Timers> t)
      : sampler(std::move(s)), timers(std::move(t)) {}

  void StartWorkerLocked(const std::shared_ptr<Core>& self, base::TaskGroup& workers);
  void StopWorkerLocked();
  void WorkerLoop(std::shared_ptr<base::TickQueue> ticks, base::Context stop);
  void Tick();
  void UnsubscribeLocked(uint64_t id);

  // Also held while the worker samples and delivers.
  mutable std::mutex mu;
  const std::unique_ptr<Sampler> sampler;
  const std::shared_ptr<base::Timers> timers;
  std::map<uint64_t, std::shared_ptr<base::Chan<Point>>> subscribers;  // guarded by mu
  // Not reset by Close, so an old cancel function can't hit a newer subscription: after ids 1 and
  // 2 the next is 3.
  uint64_t next_id = 0;                         // guarded by mu: the last id given
  std::unique_ptr<base::Ticker> active_ticker;  // guarded by mu
  base::CancelFunc stop_worker;                 // guarded by mu
  int64_t compute_count = 0;                    // guarded by mu
};

void SubscriptionManager::Core::StartWorkerLocked(const std::shared_ptr<Core>& self,
                                                  base::TaskGroup& workers) {
  if (active_ticker) return;
  active_ticker = timers->NewTicker(kSubscriptionInterval);
  auto [stop, cancel] = base::WithCancel(base::Context());
  stop_worker = cancel;
  // The worker gets its own tick queue and stop context and a reference to Core, so resetting or
  // replacing the ticker can't pull them from under it.
  workers.Go([self, ticks = active_ticker->C(), stop = stop] { self->WorkerLoop(ticks, stop); });
}

void SubscriptionManager::Core::StopWorkerLocked() {
  if (!active_ticker) return;
  active_ticker->Stop();
  active_ticker.reset();
  // This signals without waiting: the caller holds mu, and the worker may need it to finish Tick,
  // so a wait here would deadlock.
  stop_worker();
  stop_worker = nullptr;
}

void SubscriptionManager::Core::WorkerLoop(std::shared_ptr<base::TickQueue> ticks,
                                           base::Context stop) {
  for (;;) {
    auto tick = ticks->Recv(stop);
    if (!tick || !*tick) return;  // stopped, or the tick queue closed
    Tick();
  }
}

void SubscriptionManager::Core::Tick() {
  std::lock_guard lock(mu);
  if (subscribers.empty()) return;
  // Not given the worker's stop context, so a stop doesn't cut a sample short; Close waits on mu
  // until it returns.
  auto point = sampler->Sample(base::Context());
  if (!point) return;
  ++compute_count;
  for (auto& [id, queue] : subscribers) queue->TrySend(*point);
}

void SubscriptionManager::Core::UnsubscribeLocked(uint64_t id) {
  auto it = subscribers.find(id);
  if (it == subscribers.end()) return;
  // The reader shares this queue, so erasing the entry alone would not end its Recv.
  it->second->Close();
  subscribers.erase(it);
  if (subscribers.empty()) StopWorkerLocked();
}

SubscriptionManager::SubscriptionManager(std::unique_ptr<Sampler> sampler,
                                         std::shared_ptr<base::Timers> timers)
    : core_(std::make_shared<Core>(std::move(sampler), std::move(timers))) {}

SubscriptionManager::~SubscriptionManager() {
  Close();
  workers_.Wait();
}

Subscription SubscriptionManager::Subscribe(int buffer) {
  std::lock_guard lock(core_->mu);
  const uint64_t id = ++core_->next_id;
  auto queue = std::make_shared<base::Chan<Point>>(
      static_cast<size_t>(buffer > 0 ? buffer : kDefaultSubscriptionBuffer));
  core_->subscribers.emplace(id, queue);
  if (core_->subscribers.size() == 1) core_->StartWorkerLocked(core_, workers_);
  std::weak_ptr<Core> weak = core_;
  return Subscription{id, PointQueue(queue), [weak, id] {
                        if (auto core = weak.lock()) {
                          // Declared inside core's scope, so mu is unlocked before this reference
                          // to Core is dropped.
                          std::lock_guard core_lock(core->mu);
                          core->UnsubscribeLocked(id);
                        }
                      }};
}

void SubscriptionManager::Unsubscribe(uint64_t id) {
  std::lock_guard lock(core_->mu);
  core_->UnsubscribeLocked(id);
}

size_t SubscriptionManager::SubscriberCount() const {
  std::lock_guard lock(core_->mu);
  return core_->subscribers.size();
}

int64_t SubscriptionManager::ComputeCount() const {
  std::lock_guard lock(core_->mu);
  return core_->compute_count;
}

void SubscriptionManager::Close() {
  std::lock_guard lock(core_->mu);
  core_->StopWorkerLocked();
  for (auto& [id, queue] : core_->subscribers) queue->Close();
  core_->subscribers.clear();
}

}  // namespace quorlet::node::metrics
