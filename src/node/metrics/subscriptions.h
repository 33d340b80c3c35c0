// Live metrics subscriptions: while anyone subscribes, a worker samples
// every 2 s with a sampler of its own and offers each point to every
// subscriber's queue without waiting; a full queue misses the point.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/chan.h"
#include "base/context.h"
#include "base/task_group.h"
#include "base/timers.h"
#include "node/metrics/point.h"
#include "node/metrics/sampler.h"

namespace quorlet::node::metrics {

inline constexpr int kDefaultSubscriptionBuffer = 16;
inline constexpr base::Duration kSubscriptionInterval = std::chrono::seconds(2);

// The subscriber's end of its queue: it only receives. The queue is
// closed when the subscription ends.
class PointQueue {
 public:
  explicit PointQueue(std::shared_ptr<base::Chan<Point>> chan) : chan_(std::move(chan)) {}
  // The next point; empty once the subscription ended and the queue is drained.
  base::Result<std::optional<Point>> Recv(const base::Context& ctx) { return chan_->Recv(ctx); }
  std::optional<Point> TryRecv() { return chan_->TryRecv(); }
  size_t Size() const { return chan_->Size(); }

 private:
  std::shared_ptr<base::Chan<Point>> chan_;
};

struct Subscription {
  uint64_t id = 0;
  PointQueue queue;
  // Ends the subscription; harmless to run again, also after Close.
  std::function<void()> cancel;
};

class SubscriptionManager {
 public:
  SubscriptionManager(std::unique_ptr<Sampler> sampler, std::shared_ptr<base::Timers> timers);
  // Closes, then waits for the workers to end.
  ~SubscriptionManager();
  SubscriptionManager(const SubscriptionManager&) = delete;
  SubscriptionManager& operator=(const SubscriptionManager&) = delete;

  // A queue of `buffer` points (16 when buffer <= 0); the first subscriber
  // starts the worker.
  Subscription Subscribe(int buffer);
  // Closes the subscriber's queue; the last one stops the worker.
  void Unsubscribe(uint64_t id);
  size_t SubscriberCount() const;
  // Samples the workers have taken successfully.
  int64_t ComputeCount() const;
  // Ends every subscription and stops the worker; a later Subscribe starts anew.
  void Close();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  base::TaskGroup workers_;
};

}  // namespace quorlet::node::metrics
