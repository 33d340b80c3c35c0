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
  std::lock_guard lock(mu_);
  if (refuse || closing_ || live_.size() >= limit_) return;  // conn closes here
  const uint64_t id = next_id_++;
  const int fd = conn.Get();
  live_.emplace(id, std::move(conn));
  // Under the lock: Go joins only tasks that have returned, and none of
  // them needs the lock any more.
  tasks_.Go([this, id, fd] {
    task_(fd);
    Finish(id);
  });
}

void LiveConnections::Finish(uint64_t id) {
  std::lock_guard lock(mu_);
  // The socket closes here, after the task is done with it and out of
  // CloseAll's reach.
  live_.erase(id);
}

void LiveConnections::CloseAll() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& [id, conn] : live_) ::shutdown(conn.Get(), SHUT_RDWR);
}

}  // namespace quorlet::node::ipc
