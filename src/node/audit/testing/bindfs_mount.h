// A FUSE mount of one directory at another, through bindfs, as a node's
// state may sit on a FUSE or network file system: the kernel keeps the
// attributes it was last told for a while, and a change made in the
// directory underneath reaches the mount only through the file system.
// Made in the test's own mount namespace (own_mounts.h).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "node/audit/testing/own_mounts.h"

namespace quorlet::node::audit::testing {

// Mounted() is false where bindfs or FUSE is missing.
class ScopedBindfs : public ScopedMount {
 public:
  ScopedBindfs(const std::string& source, const std::string& target)
      : ScopedMount(target, Bindfs(source, target)) {}

 private:
  static bool Bindfs(const std::string& source, const std::string& target) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The mount is up once bindfs has gone to the background.
      ::execlp("bindfs", "bindfs", source.c_str(), target.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }
};

}  // namespace quorlet::node::audit::testing
