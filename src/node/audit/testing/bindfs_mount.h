// A FUSE mount of one directory at another, through bindfs, as a node's
// state may sit on a FUSE or network file system: the kernel keeps the
// attributes it was last told for a while, and a change made in the
// directory underneath reaches the mount only through the file system.
// Made in the test's own mount namespace (own_mounts.h).
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quorlet::node::audit::testing {

class ScopedBindfs {
 public:
  ScopedBindfs(const std::string& source, std::string target) : target_(std::move(target)) {
    const pid_t child = ::fork();
    if (child == 0) {
      // The mount is up once bindfs has gone to the background.
      ::execlp("bindfs", "bindfs", source.c_str(), target_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    mounted_ = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
  }
  ~ScopedBindfs() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedBindfs(const ScopedBindfs&) = delete;
  ScopedBindfs& operator=(const ScopedBindfs&) = delete;

  // False where bindfs or FUSE is missing.
  bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

}  // namespace quorlet::node::audit::testing
