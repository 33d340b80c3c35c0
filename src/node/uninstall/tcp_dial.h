// TCP connections to the central service's addresses: the whole dial,
// name resolution included, bounded by its time-out and ended at once when
// its context ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/fd.h"
#include "base/result.h"

namespace quorlet::node::uninstall {

struct HostPort {
  std::string host;  // an IPv6 address without its brackets
  uint16_t port = 0;
};

// A plain "host:port" or "[IPv6]:port": a host of letters, digits, "-",
// "." and "_", and a decimal port from 1 to 65535. Anything else (a URL, a
// host without a port) is refused.
base::Result<HostPort> SplitHostPort(std::string_view address);

// A connected, non-blocking socket to `address` over `network` ("tcp"),
// trying each address the host resolves to in turn.
base::Result<base::UniqueFd> DialTCP(const base::Context& ctx, std::string_view network,
                                     std::string_view address, base::Duration timeout);

}  // namespace quorlet::node::uninstall
