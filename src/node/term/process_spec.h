// What a terminal process is started with: the account, the window size
// and the complete environment of the login shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node/term/account.h"

namespace quorlet::node::term {

struct Size {
  uint16_t cols = 0;
  uint16_t rows = 0;

  bool Valid() const { return cols != 0 && rows != 0; }
  friend bool operator==(const Size&, const Size&) = default;
};

struct Spec {
  Account account;
  Size size;
  // Entries "NAME=value"; the shell inherits nothing else.
  std::vector<std::string> env;

  friend bool operator==(const Spec&, const Spec&) = default;
};

// `login_defs` is the text of /etc/login.defs (empty when it is missing),
// `lang` the daemon's LANG. The path comes from ENV_SUPATH for root and
// ENV_PATH for everyone else.
base::Result<Spec> BuildSpec(Size size, std::string_view login_defs, std::string_view lang,
                             const Account& account);

}  // namespace quorlet::node::term
