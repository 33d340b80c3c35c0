#include "node/net/relay/relay_addresses.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/format.h"
#include "node/net/relay/relay_client.h"
#include "node/net/ws/websocket_url.h"

namespace quorlet::node::net {
namespace {

constexpr std::string_view kDefaultScheme = "wss";
constexpr std::string_view kDefaultPath = "/v1/node";

bool IsURL(std::string_view entry) {
  return entry.starts_with("ws://") || entry.starts_with("wss://");
}

bool ValidScheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

struct SchemeAndPath {
  std::string_view scheme;
  std::string_view path;
};

// The scheme and path of an absolute address, each empty when absent.
SchemeAndPath Split(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || !ValidScheme(url.substr(0, colon))) return {};
  SchemeAndPath out{url.substr(0, colon), {}};
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  out.path = rest;
  return out;
}

}  // namespace

std::string AddrURL(std::string_view relay_url, std::string_view entry) {
  if (IsURL(entry)) return std::string(entry);
  const SchemeAndPath parts = Split(relay_url);
  return base::Format("%s://%s%s", parts.scheme.empty() ? kDefaultScheme : parts.scheme, entry,
                      parts.path.empty() ? kDefaultPath : parts.path);
}

bool AdvertisedAddrAcceptable(std::string_view entry, std::string_view current_url) {
  if (entry.starts_with("wss://")) return ParseWebSocketURL(entry).has_value();
  if (entry.starts_with("ws://")) {
    return current_url.starts_with("ws://") && ParseWebSocketURL(entry).has_value();
  }
  // The entry becomes the authority of a URL: nothing in it may start a
  // path, a query, user information or a fragment.
  if (entry.find_first_of("/?@#") != std::string_view::npos || entry.ends_with(':')) return false;
  base::Result<WebSocketURL> url = ParseWebSocketURL(base::Format("wss://%s", entry));
  // Comparing the parsed authority with the whole entry refuses anything the parser changed or
  // read only in part.
  return url && url->authority == entry;
}

std::string Client::PickAddress() {
  std::lock_guard lock(mu_);
  if (central_addrs_.empty()) {
    dialed_addr_ = cfg_.relay_url;
    return cfg_.relay_url;
  }
  // The index moves on at every pick, whether or not the dial succeeds, and the modulo wraps it:
  // three entries are used in the order 0, 1, 2, 0.
  const std::string& entry = central_addrs_[addr_idx_ % central_addrs_.size()];
  ++addr_idx_;
  dialed_addr_ = entry;
  return AddrURL(cfg_.relay_url, entry);
}

bool Client::AdoptAdvertised(const std::vector<std::string>& list) {
  std::lock_guard lock(mu_);
  const std::string current_url = AddrURL(cfg_.relay_url, dialed_addr_);
  std::vector<std::string> adopted;
  for (const std::string& entry : list) {
    if (AdvertisedAddrAcceptable(entry, current_url)) adopted.push_back(entry);
  }
  // A list with no acceptable entry leaves the old addresses and the rotation untouched.
  if (adopted.empty()) return false;
  if (!dialed_addr_.empty() &&
      std::none_of(adopted.begin(), adopted.end(), [&](const std::string& entry) {
        return AddrURL(cfg_.relay_url, entry) == current_url;
      })) {
    adopted.push_back(dialed_addr_);
  }
  // The same entries in the same order keep the rotation where it is; a different list starts
  // again at its first entry.
  if (adopted == central_addrs_) return false;
  central_addrs_ = std::move(adopted);
  addr_idx_ = 0;
  return true;
}

}  // namespace quorlet::node::net
