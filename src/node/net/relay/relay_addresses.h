// The central addresses the relay client rotates through: how a list entry
// becomes a relay URL, and which entries a relay may hand the node.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::node::net {

// An entry that begins with "ws://" or "wss://" is a URL already; any other
// is a host[:port] put between the scheme and path of relay_url (else
// "wss" and "/v1/node").
std::string AddrURL(std::string_view relay_url, std::string_view entry);

// Whether the relay may hand the node this entry: a plain host[:port] or a
// wss:// URL, and a ws:// URL only while the node already talks to the
// relay in the clear, so that no answer can redirect or downgrade it.
bool AdvertisedAddrAcceptable(std::string_view entry, std::string_view current_url);

}  // namespace quorlet::node::net
