// The listening socket of the exec socket; closing it removes its file.
#pragma once

#include <mutex>
#include <string>

#include "base/fd.h"

namespace quorlet::node::ipc {

class Listener {
 public:
  // Takes a bound, listening, non-blocking socket and the file it made.
  Listener(base::UniqueFd fd, std::string path);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }
  // Closes the socket and removes its file; later calls do nothing.
  void Close();

 private:
  std::once_flag closed_;
  base::UniqueFd fd_;
  std::string path_;
};

}  // namespace quorlet::node::ipc
