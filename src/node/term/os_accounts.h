// The host's accounts: /etc/passwd, each eligible line confirmed by the
// system user database, which also gives the group list.
#pragma once

#include <string>
#include <vector>

#include "node/term/account.h"

namespace quorlet::node::term {

inline constexpr char kPasswdPath[] = "/etc/passwd";

class OSAccounts final : public Accounts {
 public:
  // `passwd_path` lets tests read a fixture in place of /etc/passwd.
  explicit OSAccounts(std::string passwd_path = kPasswdPath)
      : passwd_path_(std::move(passwd_path)) {}

  // The allowed accounts in file order. Malformed and ineligible lines are
  // skipped; an eligible line the user database contradicts fails it all.
  base::Result<std::vector<Account>> List(const base::Context& ctx) override;

 private:
  std::string passwd_path_;
};

}  // namespace quorlet::node::term
