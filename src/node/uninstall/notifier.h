// The notice a node offers the central service before it goes away. There
// is no transport for it: the notifier only checks that the first known
// central address accepts a TCP connection, closes it at once without a
// byte sent, and always reports the transport unavailable. Its callers
// warn and carry on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/fd.h"
#include "base/result.h"

namespace quorlet::node::uninstall {

inline const base::Error ErrTransportUnavailable{
    "uninstall: self-removal transport unavailable"};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual base::Status NotifySelfRemove(const base::Context& ctx,
                                        std::string_view node_id) const = 0;
};

// Opens a connection of `network` to `address` within `timeout`, ended at
// once by ctx.
using DialFunc = std::function<base::Result<base::UniqueFd>(
    const base::Context& ctx, std::string_view network, std::string_view address,
    base::Duration timeout)>;

class DefaultNotifier final : public Notifier {
 public:
  // The central addresses as the state file holds them.
  std::vector<std::string> addrs;
  // None: nothing is dialled.
  DialFunc dial;
  // Bounds the whole dial; zero or less means 3 s.
  base::Duration timeout{};

  // Never succeeds: ErrTransportUnavailable alone, or joined with why the
  // first address could not be dialled. The node ID is not used.
  base::Status NotifySelfRemove(const base::Context& ctx,
                                std::string_view node_id) const override;
};

}  // namespace quorlet::node::uninstall
