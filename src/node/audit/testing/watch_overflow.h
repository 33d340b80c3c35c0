// Overflows the kernel's queue of every watch on a directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/fd.h"

namespace quorlet::node::audit::testing {

// A file of the directory linked under a second name and unlinked again,
// until more events came than a queue holds: no two alike, so none are
// merged. False when the queue is too long to fill cheaply.
inline bool OverflowWatches(const std::string& dir) {
  int max_queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  if (max_queued <= 0 || max_queued > (1 << 17)) return false;
  const std::string file = dir + "/flood";
  const std::string link = dir + "/flood-link";
  if (!base::UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)).Valid()) {
    return false;
  }
  for (int i = 0; i <= max_queued / 2; ++i) {
    if (::link(file.c_str(), link.c_str()) != 0 || ::unlink(link.c_str()) != 0) return false;
  }
  return ::unlink(file.c_str()) == 0;
}

}  // namespace quorlet::node::audit::testing
