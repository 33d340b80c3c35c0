/*
 * Picks one account name from up to three sources and looks it up in a fresh listing. CheckUser
 * runs the same resolution for a name given by a device and keeps only the verdict.
 */
#include "node/term/policy.h"

#include "node/term/code.h"

namespace quorlet::node::term {

base::Result<Account> ResolveAccount(const base::Context& ctx, Accounts* accounts,
                                     const std::optional<std::string>& requested,
                                     const std::optional<std::string>& session,
                                     const std::optional<std::string>& default_name) {
  if (requested && session && *requested != *session) return base::Fail(kErrTermUser);
  const std::optional<std::string>& name =
      requested ? requested : (session ? session : default_name);
  if (!name || name->empty()) return base::Fail(kErrNoDefaultUser);
  if (accounts == nullptr) return base::Fail(kErrTermUser);
  auto listed = accounts->List(ctx);
  // Any listing error, cancellation included, becomes the one user error, so callers do not see
  // the cause.
  if (!listed) return base::Fail(kErrTermUser);
  for (Account& account : *listed) {
    // The rule is applied again because an Accounts implementation may list accounts that break
    // it.
    if (account.name == *name && Allowed(account)) return std::move(account);
  }
  return base::Fail(kErrTermUser);
}

base::Status AccountsPolicy::CheckUser(const base::Context& ctx,
                                       const std::optional<std::string>& user) {
  if (!user) return base::Ok();
  // Passed as the requested name, so an empty one gives kErrNoDefaultUser.
  Q_TRY(ResolveAccount(ctx, accounts_.get(), user, std::nullopt, std::nullopt));
  return base::Ok();
}

}  // namespace quorlet::node::term
