/*
 * Ties a listening socket to its file: Close and the destructor share one cleanup, which runs once
 * even between threads.
 */
#include "node/ipc/listener.h"

#include <unistd.h>

#include <utility>

namespace quorlet::node::ipc {

Listener::Listener(base::UniqueFd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)) {}

Listener::~Listener() { Close(); }

void Listener::Close() {
  std::call_once(closed_, [this] {
    ::unlink(path_.c_str());
    fd_.Reset();
  });
}

}  // namespace quorlet::node::ipc
