// The execution daemon knows its peer by the credentials the kernel took
// from the thread that connected: that thread wears the service account's
// effective IDs for the connect alone. Raw system calls, as the C
// library's wrappers would change every thread of the process.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include "cmd/quorlet/daemon/service_user.h"

namespace quorlet::bench {

class ActingAs {
 public:
  explicit ActingAs(const cmd::ServiceUser& user)
      : ok_(::syscall(SYS_setresgid, kKeep, static_cast<long>(user.gid), kKeep) == 0 &&
            ::syscall(SYS_setresuid, kKeep, static_cast<long>(user.uid), kKeep) == 0) {}
  ~ActingAs() {
    // The saved IDs are still root's.
    (void)::syscall(SYS_setresuid, kKeep, 0L, kKeep);
    (void)::syscall(SYS_setresgid, kKeep, 0L, kKeep);
  }
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;

  bool Ok() const { return ok_; }

 private:
  static constexpr long kKeep = -1;
  const bool ok_;
};

}  // namespace quorlet::bench
