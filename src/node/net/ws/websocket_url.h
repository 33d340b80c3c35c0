// The parts of a ws:// or wss:// address that a dial needs.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::net {

struct WebSocketURL {
  bool tls = false;
  // For the lookup, the server name and the certificate check; an IPv6
  // literal without its brackets.
  std::string host;
  std::string port;
  // The Host header: host and port as the address wrote them.
  std::string authority;
  // Path and query; "/" when the address has neither.
  std::string target;
};

inline const base::Error kErrInvalidWebSocketURL{"net: invalid websocket address"};

base::Result<WebSocketURL> ParseWebSocketURL(std::string_view url);

}  // namespace quorlet::node::net
