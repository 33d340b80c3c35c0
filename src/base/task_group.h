// Joinable tasks. Each task runs on a thread of its own; Wait joins every
// one of them, so nothing started here outlives its owner, and threads
// that have finished are joined as new ones start. Counting and limits are
// the caller's.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorlet::base {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Starts fn; a task may start others. Go may be called with other locks
  // held: the only threads it joins are ones whose function has returned.
  void Go(std::function<void()> fn);
  // Returns once every task has ended, including tasks started meanwhile.
  // Not to be called from a task of the group.
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_id_ = 0;                     // guarded by mu_
  std::map<uint64_t, std::thread> running_;  // guarded by mu_
  std::vector<std::thread> finished_;        // guarded by mu_; still to be joined
};

}  // namespace quorlet::base
