/*
 * Starts a login shell on a new pseudoterminal as the requested account. The request is checked
 * first, then the terminal is opened, the shell spawned on its secondary side, and the primary
 * side wrapped for non-blocking use. If that last step fails, the shell is already running and has
 * to be killed and reaped before the error is returned.
 */
#include "node/term/linux_factory.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "node/term/code.h"
#include "node/term/linux_process.h"
#include "node/term/pty.h"
#include "node/term/spawn.h"

namespace quorlet::node::term {
namespace {

// Whether the daemon's supplementary groups are `groups`, in any order.
bool SameCurrentGroups(std::vector<uint32_t> groups) {
  // A size of 0 only asks for the number of groups. The second call fills the list and gives the
  // final count.
  int count = ::getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> current(static_cast<size_t>(count));
  count = ::getgroups(count, current.data());
  if (count < 0) return false;
  current.resize(static_cast<size_t>(count));
  std::sort(current.begin(), current.end());
  // Sorting makes the order irrelevant, but a group listed twice on one side only still counts as
  // a difference.
  std::sort(groups.begin(), groups.end());
  return std::equal(current.begin(), current.end(), groups.begin(), groups.end());
}

// A daemon that is not root can start a shell only as itself, and then
// cannot (and need not) set its groups.
bool KeepGroups(const Account& account) {
  uid_t euid = ::geteuid();
  return euid != 0 && euid == account.uid && ::getegid() == account.gid &&
         SameCurrentGroups(account.groups);
}

base::Status SetNonBlocking(int fd) {
  // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return base::Fail(base::Error::Errno(errno));
  }
  return base::Ok();
}

}  // namespace

base::Result<std::shared_ptr<Process>> LinuxFactory::Start(const base::Context& ctx,
                                                           const Spec& spec) {
  if (auto live = ctx.Err(); !live) {
    return base::Fail(base::Errorf("start terminal: %w", live.error()));
  }
  const Account& account = spec.account;
  // Both checks come before the terminal is opened, so a refused request leaves nothing to undo.
  if (!Allowed(account)) return base::Fail(kErrTermUser);
  if (!spec.size.Valid()) return base::Fail(kErrTermSize);

  auto pty = OpenPty(spec.size);
  if (!pty) return base::Fail(kErrTermStart);
  SpawnRequest request;
  request.path = account.shell;
  request.argv = {account.shell, "-l"};
  request.env = spec.env;
  request.dir = account.home;
  request.uid = account.uid;
  request.gid = account.gid;
  if (!KeepGroups(account)) request.groups = account.groups;
  request.tty_fd = pty->secondary.Get();
  auto pid = Spawn(std::move(request));
  if (!pid) return base::Fail(kErrTermStart);
  // While the parent holds the secondary side open, the primary side does not report a hangup when
  // the shell exits.
  pty->secondary.Reset();

  // Starting as a failure lets a failed SetNonBlocking and a failed Open share the cleanup below.
  base::Result<std::unique_ptr<PtyFile>> file = base::Fail(kErrTermStart);
  if (SetNonBlocking(pty->primary.Get())) file = PtyFile::Open(std::move(pty->primary));
  if (!file) {
    pty->primary.Reset();
    ::kill(-*pid, SIGKILL);
    // The kill above has a negative ID and so reaches the process group of that number, including
    // children the shell has started in it. Reaping has to follow the kill, since a live shell
    // need not exit by itself.
    Reap(*pid);
    return base::Fail(kErrTermStart);
  }
  return std::shared_ptr<Process>(std::make_shared<LinuxProcess>(std::move(*file), *pid));
}

}  // namespace quorlet::node::term
