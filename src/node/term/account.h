// Local accounts a terminal may run as, and the rule that decides which
// accounts are eligible at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorlet::node::term {

struct Account {
  std::string name;
  uint32_t uid = 0;
  uint32_t gid = 0;
  // The account's group list in the order the user database gives it.
  std::vector<uint32_t> groups;
  std::string home;
  std::string shell;

  friend bool operator==(const Account&, const Account&) = default;
};

// The source of eligible accounts.
class Accounts {
 public:
  virtual ~Accounts() = default;
  virtual base::Result<std::vector<Account>> List(const base::Context& ctx) = 0;
};

// The account rule: a name, absolute home and shell without line breaks or
// NULs, root or a regular user (UID >= 1000), and a shell that allows login.
bool Allowed(const Account& account);

}  // namespace quorlet::node::term
