// Which account a terminal request gets, and the user policy that the exec
// daemon's session verifier applies to the account a device asks for.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "node/term/account.h"
#include "noisex/user_policy.h"

namespace quorlet::node::term {

// The requested name wins, then the session's, then the default; a present
// empty name is taken as it is. A requested name that differs from the
// session's is refused. `accounts` may be null (every name is refused).
base::Result<Account> ResolveAccount(const base::Context& ctx, Accounts* accounts,
                                     const std::optional<std::string>& requested,
                                     const std::optional<std::string>& session,
                                     const std::optional<std::string>& default_name);

class AccountsPolicy final : public noisex::UserPolicy {
 public:
  explicit AccountsPolicy(std::shared_ptr<Accounts> accounts) : accounts_(std::move(accounts)) {}

  // No name passes without a lookup; a named account must resolve.
  base::Status CheckUser(const base::Context& ctx,
                         const std::optional<std::string>& user) override;

 private:
  std::shared_ptr<Accounts> accounts_;
};

}  // namespace quorlet::node::term
