/*
 * Judges an account by its own fields alone; whether the home or the shell exists on the host is
 * not checked.
 */
#include "node/term/account.h"

#include <string_view>

#include "base/fs.h"
#include "node/term/text.h"

namespace quorlet::node::term {

bool Allowed(const Account& account) {
  if (account.name.empty()) return false;
  if (HasLineBreakOrNul(account.name) || HasLineBreakOrNul(account.home) ||
      HasLineBreakOrNul(account.shell)) {
    return false;
  }
  if (account.uid != 0 && account.uid < 1000) return false;
  if (account.home.empty() || account.home.front() != '/') return false;
  if (account.shell.empty() || account.shell.front() != '/') return false;
  // Only the last path element counts: /usr/sbin/nologin is refused, /bin/nologin2 is not.
  std::string_view last = base::LastPathElement(account.shell);
  return last != "false" && last != "nologin";
}

}  // namespace quorlet::node::term
