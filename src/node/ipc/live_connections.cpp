#include "node/ipc/live_connections.h"

#include <sys/socket.h>

#include <utility>

namespace quorlet::node::ipc {

LiveConnections::LiveConnections(size_t limit, Task task)
    : limit_(limit), task_(std::move(task)) {}

LiveConnections::~LiveConnections() {
  CloseAll();
  Wait();
}

void LiveConnections::Start(base::UniqueFd conn, bool refuse) {
  JoinFinished();
  std::lock_guard lock(mu_);
  if (refuse || closing_ || live_.size() >= limit_) return;  // conn closes here
  const uint64_t id = next_id_++;
  const int fd = conn.Get();
  // The task's last step waits for this lock, so its entry exists by then.
  live_.emplace(id, Live{std::move(conn), std::jthread([this, id, fd] {
                           task_(fd);
                           Finish(id);
                         })});
}

void LiveConnections::Finish(uint64_t id) {
  std::lock_guard lock(mu_);
  auto node = live_.extract(id);
  // A thread cannot join itself: its handle waits in finished_ for the next
  // Start or Wait. The socket closes as `node` goes, after the task is done
  // with it and out of CloseAll's reach.
  finished_.push_back(std::move(node.mapped().task));
  cv_.notify_all();
}

void LiveConnections::CloseAll() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& [id, live] : live_) ::shutdown(live.conn.Get(), SHUT_RDWR);
}

void LiveConnections::Wait() {
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return live_.empty(); });
  }
  JoinFinished();
}

void LiveConnections::JoinFinished() {
  std::vector<std::jthread> done;
  {
    std::lock_guard lock(mu_);
    done.swap(finished_);
  }
  // These tasks have returned from their work or are about to.
  for (std::jthread& task : done) task.join();
}

}  // namespace quorlet::node::ipc
