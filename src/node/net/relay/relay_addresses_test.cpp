/*
 * Runs tables of entries through AddrURL and AdvertisedAddrAcceptable. The first table pins down
 * which parts come from the relay URL and which from the defaults; the second judges each entry
 * under a secure and a plain current connection.
 */
#include "node/net/relay/relay_addresses.h"

#include <string>

#include <gtest/gtest.h>

namespace quorlet::node::net {
namespace {

TEST(AddrURL, SchemelessEntriesTakeTheRelaysSchemeAndPath) {
  struct Case {
    std::string relay, entry, want;
  };
  // The rows cover a missing path, which gives "/v1/node", a query, which is dropped, and an empty
  // relay URL, which gives both defaults. An entry that is already a URL passes unchanged, even
  // without a path.
  const Case cases[] = {
      {"wss://relay.example.com/v1/node", "a.example.com", "wss://a.example.com/v1/node"},
      {"wss://relay.example.com/v1/node", "a.example.com:8443",
       "wss://a.example.com:8443/v1/node"},
      {"ws://127.0.0.1:9000/custom/path", "b:1", "ws://b:1/custom/path"},
      {"wss://relay.example.com", "c", "wss://c/v1/node"},
      {"wss://relay.example.com/v2/node?x=1", "c", "wss://c/v2/node"},
      {"", "c", "wss://c/v1/node"},
      {"wss://relay.example.com/v1/node", "ws://plain.example.com/x", "ws://plain.example.com/x"},
      {"wss://relay.example.com/v1/node", "wss://d.example.com", "wss://d.example.com"},
      // Only the exact lower-case schemes mark a URL.
      {"wss://relay.example.com/v1/node", "WSS://e", "wss://WSS://e/v1/node"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddrURL(c.relay, c.entry), c.want) << c.relay << " + " << c.entry;
  }
}

TEST(AdvertisedAddr, OnlyPlainHostsAndSecureURLs) {
  struct Case {
    std::string entry;
    bool over_tls, over_plain;  // accepted while connected over wss://, over ws://
  };
  const Case cases[] = {
      {"a.example.com", true, true},
      {"a.example.com:8443", true, true},
      {"10.0.0.1", true, true},
      {"[::1]:8443", true, true},
      {"wss://b.example.com/v1/node", true, true},
      {"wss://b.example.com:444/other", true, true},
      {"ws://b.example.com/v1/node", false, true},
      {"", false, false},
      {"evil.example.com/path", false, false},
      {"evil.example.com?x=1", false, false},
      {"user@evil.example.com", false, false},
      {"evil.example.com#frag", false, false},
      {"host:", false, false},
      {"host:99999", false, false},
      {"a:b:c", false, false},
      {"two words", false, false},
      {"wss://user@evil.example.com", false, false},
      {"wss://", false, false},
      {"ws://user@evil.example.com", false, false},
      {"WSS://b.example.com", false, false},
      {"https://b.example.com", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdvertisedAddrAcceptable(c.entry, "wss://relay.example.com/v1/node"), c.over_tls)
        << c.entry;
    EXPECT_EQ(AdvertisedAddrAcceptable(c.entry, "ws://127.0.0.1:9000/v1/node"), c.over_plain)
        << c.entry;
  }
}

}  // namespace
}  // namespace quorlet::node::net
