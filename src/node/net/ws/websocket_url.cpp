#include "node/net/ws/websocket_url.h"

#include <algorithm>
#include <charconv>

#include "base/format.h"

namespace quorlet::node::net {
namespace {

base::Error Invalid(std::string_view url) {
  return base::Errorf("parse %q: %w", url, kErrInvalidWebSocketURL);
}

// Setting bit 0x20 maps 'W' (0x57) to 'w' (0x77). That is exact for the letters of "ws" and "wss",
// but is no general case folding for other characters.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

bool ValidPort(std::string_view port) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole text must be consumed: for "8a" from_chars reads 8 and stops early. "65536" parses
  // and fails on the range.
  return !port.empty() && ec == std::errc() && end == port.data() + port.size() &&
         value >= 1 && value <= 65535 && port.front() != '+';
}

}  // namespace

base::Result<WebSocketURL> ParseWebSocketURL(std::string_view url) {
  // Spaces and control bytes would end up inside the upgrade request.
  if (std::any_of(url.begin(), url.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return base::Fail(Invalid(url));
  }
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return base::Fail(Invalid(url));
  WebSocketURL out;
  const std::string_view scheme = url.substr(0, sep);
  if (EqualFold(scheme, "wss")) {
    out.tls = true;
  } else if (!EqualFold(scheme, "ws")) {
    return base::Fail(Invalid(url));
  }
  std::string_view rest = url.substr(sep + 3);
  // The fragment goes first, so a '/' or '?' inside it cannot be taken for the end of the
  // authority.
  rest = rest.substr(0, rest.find('#'));
  const size_t auth_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, auth_end);
  const std::string_view target =
      auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);
  if (authority.find('@') != std::string_view::npos) return base::Fail(Invalid(url));

  std::string_view host = authority;
  std::string_view port;
  bool bracketed = false;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::Fail(Invalid(url));
    // In "[::1]:9" the bracket closes at 4, so the host is the three characters from 1, and ":9"
    // is left for the port.
    host = authority.substr(1, close - 1);
    bracketed = true;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return base::Fail(Invalid(url));
    if (!after.empty()) port = after.substr(1);
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // The split is at the first colon: "a:1:2" gives the port "1:2", which ValidPort refuses.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Only an IPv6 literal in brackets may hold colons.
  if (host.empty() || host.find_first_of(bracketed ? "[]" : "[]:") != std::string_view::npos) {
    return base::Fail(Invalid(url));
  }
  if (!port.empty() && !ValidPort(port)) return base::Fail(Invalid(url));

  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.authority = std::string(authority);
  // The target is empty, a path, or a query alone, which goes to the root.
  if (!target.starts_with('/')) out.target.push_back('/');
  out.target += target;
  return out;
}

}  // namespace quorlet::node::net
