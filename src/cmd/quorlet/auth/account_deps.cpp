/*
 * Wires the account commands to the real host: borrowed objects go in by address, the host name
 * and browser as callables.
 */
#include "cmd/quorlet/auth/account_deps.h"

#include <unistd.h>

#include "cmd/quorlet/auth/browser.h"

namespace quorlet::cmd {
namespace {

std::string HostName() {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so even a name of 255 bytes keeps a
  // terminating zero.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

AccountDeps NewAccountDeps(const console::CentralClient& client, TokenStore& store,
                           const i18n::Catalog& catalog, Writer& out, Writer& err_out) {
  // Static because the returned record keeps its address after this call ends.
  static base::RealTimers timers;
  return {
      .out = &out,
      .err_out = &err_out,
      .catalog = &catalog,
      .client = &client,
      .store = &store,
      .hostname = HostName,
      .open_browser = [](const base::Context& ctx, std::string_view url) { OpenBrowser(ctx, url); },
      .timers = &timers,
  };
}

}  // namespace quorlet::cmd
