// What the account commands of a user's own computer (the PC login, its
// status and logout, the server listings) work with, each seam a member so
// that they run against a fake console without a browser or a wall clock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/timers.h"
#include "cmd/quorlet/auth/token_store.h"
#include "cmd/quorlet/console/central_client.h"
#include "cmd/quorlet/print.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

struct AccountDeps {
  Writer* out = nullptr;
  Writer* err_out = nullptr;
  const i18n::Catalog* catalog = nullptr;
  const console::CentralClient* client = nullptr;
  TokenStore* store = nullptr;
  // The host name; empty when it cannot be read.
  std::function<std::string()> hostname;
  std::function<void(const base::Context&, std::string_view url)> open_browser;
  // The PC login's poll ticker.
  base::Timers* timers = nullptr;

  // The catalogue text of key, formatted when arguments are given; these
  // texts carry their own line ends. A failed write gives WriteOutputError.
  template <class... Args>
  base::Status Print(Writer& to, std::string_view key, const Args&... args) const {
    return PrintCatalog(to, *catalog, key, args...);
  }
};

// The host's own seams over the borrowed client, store, catalogue and
// writers, which must outlive the record.
AccountDeps NewAccountDeps(const console::CentralClient& client, TokenStore& store,
                           const i18n::Catalog& catalog, Writer& out, Writer& err_out);

}  // namespace quorlet::cmd
