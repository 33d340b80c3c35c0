/*
 * Opens the primary side, unlocks and opens its secondary, and sets the window size before handing
 * both out, so a program started on the terminal sees the right size from its first query.
 */
#include "node/term/pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>

namespace quorlet::node::term {

base::Result<Pty> OpenPty(Size size) {
  Pty pty;
  pty.primary.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.primary.Valid()) return base::Fail(base::Error::Errno(errno));
  // The secondary cannot be opened while it is locked.
  if (::grantpt(pty.primary.Get()) != 0 || ::unlockpt(pty.primary.Get()) != 0) {
    return base::Fail(base::Error::Errno(errno));
  }
  // Opening the peer through the primary avoids looking it up by path.
  pty.secondary.Reset(::ioctl(pty.primary.Get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.secondary.Valid()) return base::Fail(base::Error::Errno(errno));
  winsize ws{size.rows, size.cols, 0, 0};
  if (::ioctl(pty.primary.Get(), TIOCSWINSZ, &ws) != 0) {
    return base::Fail(base::Error::Errno(errno));
  }
  return pty;
}

}  // namespace quorlet::node::term
