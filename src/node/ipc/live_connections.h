// The server's live connections: one task each, a cap on how many run at
// once, and a way to shut them all down and wait for their tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "base/fd.h"
#include "base/task_group.h"

namespace quorlet::node::ipc {

class LiveConnections {
 public:
  using Task = std::function<void(int fd)>;

  LiveConnections(size_t limit, Task task);
  ~LiveConnections();
  LiveConnections(const LiveConnections&) = delete;
  LiveConnections& operator=(const LiveConnections&) = delete;

  // Runs the task on its own thread for the connection, which is closed
  // once the task returns. When `refuse` holds, after CloseAll, or with
  // `limit` connections live, the connection is closed at once instead.
  void Start(base::UniqueFd conn, bool refuse);

  // Wakes every live connection's task by shutting its socket down, and
  // refuses new connections from then on.
  void CloseAll();

  // Waits until every task has finished.
  void Wait() { tasks_.Wait(); }

 private:
  void Finish(uint64_t id);

  const size_t limit_;
  const Task task_;
  std::mutex mu_;  // held only while adding, removing or shutting down
  bool closing_ = false;                     // guarded by mu_
  uint64_t next_id_ = 0;                     // guarded by mu_
  std::map<uint64_t, base::UniqueFd> live_;  // guarded by mu_
  // Last, so that the tasks end before anything they use goes away.
  base::TaskGroup tasks_;
};

}  // namespace quorlet::node::ipc
