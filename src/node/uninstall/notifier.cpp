#include "node/uninstall/notifier.h"

#include <chrono>

#include "node/uninstall/tcp_dial.h"

namespace quorlet::node::uninstall {
namespace {

constexpr base::Duration kDefaultTimeout = std::chrono::seconds(3);

}  // namespace

base::Status DefaultNotifier::NotifySelfRemove(const base::Context& ctx,
                                               std::string_view /*node_id*/) const {
  if (addrs.empty() || !dial) return base::Fail(ErrTransportUnavailable);
  const std::string& address = addrs.front();
  // An address of another form (a websocket URL, a host without a port)
  // is no dial target: it fails here, without a dial.
  if (auto form = SplitHostPort(address); !form) {
    return base::Fail(base::Join({ErrTransportUnavailable, form.error()}));
  }
  const base::Duration limit = timeout > base::Duration::zero() ? timeout : kDefaultTimeout;
  // The deadline holds whatever the dial does with its time-out.
  auto [dial_ctx, cancel] = base::WithTimeout(ctx, limit);
  auto conn = dial(dial_ctx, "tcp", address, limit);
  cancel();
  if (!conn) return base::Fail(base::Join({ErrTransportUnavailable, conn.error()}));
  return base::Fail(ErrTransportUnavailable);
}

}  // namespace quorlet::node::uninstall
