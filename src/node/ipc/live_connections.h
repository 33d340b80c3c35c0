// The server's live connections: one task each, a cap on how many run at
// once, and a way to shut them all down and wait for their tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fd.h"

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
  void Wait();

 private:
  struct Live {
    base::UniqueFd conn;
    std::jthread task;
  };
  void Finish(uint64_t id);
  void JoinFinished();

  const size_t limit_;
  const Task task_;
  std::mutex mu_;  // held only while adding, removing or shutting down
  std::condition_variable cv_;
  bool closing_ = false;               // guarded by mu_
  uint64_t next_id_ = 0;               // guarded by mu_
  std::map<uint64_t, Live> live_;      // guarded by mu_
  std::vector<std::jthread> finished_;  // guarded by mu_; joined outside it
};

}  // namespace quorlet::node::ipc
