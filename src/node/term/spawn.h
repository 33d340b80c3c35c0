// Starting a program in a new session on a terminal, with a given identity
// and nothing of the daemon's descriptors, signal mask or dispositions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorlet::node::term {

struct SpawnRequest {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string dir;
  uint32_t uid = 0;
  uint32_t gid = 0;
  // Nothing leaves the supplementary groups as they are.
  std::optional<std::vector<uint32_t>> groups;
  // Becomes descriptors 0 to 2 and the controlling terminal.
  int tty_fd = -1;
};

// The child's ID once it runs the program; the errno error of the step
// that failed otherwise (the child is then reaped).
base::Result<pid_t> Spawn(SpawnRequest request);

// Waits for the child to end and collects it.
void Reap(pid_t pid);

}  // namespace quorlet::node::term
