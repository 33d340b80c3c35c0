#include "node/term/account.h"

#include <string_view>

#include "node/term/text.h"

namespace quorlet::node::term {
namespace {

// The last path element, trailing slashes ignored.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool Allowed(const Account& account) {
  if (account.name.empty()) return false;
  if (HasLineBreakOrNul(account.name) || HasLineBreakOrNul(account.home) ||
      HasLineBreakOrNul(account.shell)) {
    return false;
  }
  if (account.uid != 0 && account.uid < 1000) return false;
  if (account.home.empty() || account.home.front() != '/') return false;
  if (account.shell.empty() || account.shell.front() != '/') return false;
  std::string_view last = LastElement(account.shell);
  return last != "false" && last != "nologin";
}

}  // namespace quorlet::node::term
