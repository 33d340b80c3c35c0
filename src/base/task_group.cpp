#include "base/task_group.h"

#include <utility>

namespace quorlet::base {

void TaskGroup::Go(std::function<void()> fn) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mu_);
    done.swap(finished_);
    const uint64_t id = next_id_++;
    // The task cannot reach its own entry before it is stored: it needs mu_.
    running_.emplace(id, std::thread([this, id, fn = std::move(fn)]() mutable {
                       fn();
                       // What the function holds goes now, so joining a finished task waits
                       // for nothing but the end of its thread.
                       fn = nullptr;
                       std::lock_guard task_lock(mu_);
                       auto it = running_.find(id);
                       finished_.push_back(std::move(it->second));
                       running_.erase(it);
                       cv_.notify_all();
                     }));
  }
  for (std::thread& t : done) t.join();
}

void TaskGroup::Wait() {
  std::unique_lock lock(mu_);
  for (;;) {
    std::vector<std::thread> done;
    done.swap(finished_);
    if (done.empty() && running_.empty()) return;
    lock.unlock();
    for (std::thread& t : done) t.join();
    lock.lock();
    cv_.wait(lock, [&] { return !finished_.empty() || running_.empty(); });
  }
}

}  // namespace quorlet::base
