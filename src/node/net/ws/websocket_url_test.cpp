/*
 * Checks ParseWebSocketURL with two tables, one of addresses with the fields they must split into
 * and one of addresses it must refuse. Each message carries the address, so a failing row can be
 * told from the others.
 */
#include "node/net/ws/websocket_url.h"

#include <string>

#include <gtest/gtest.h>

namespace quorlet::node::net {
namespace {

TEST(ParseWebSocketURL, SplitsAddresses) {
  struct Case {
    std::string url;
    bool tls;
    std::string host, port, authority, target;
  };
  // The rows cover default and explicit ports, a dropped fragment, an upper-case scheme, bracketed
  // IPv6 hosts and a query without a path.
  const Case cases[] = {
      {"wss://relay.example/v1/node", true, "relay.example", "443", "relay.example", "/v1/node"},
      {"ws://127.0.0.1:8080/v1/node?x=1#frag", false, "127.0.0.1", "8080", "127.0.0.1:8080",
       "/v1/node?x=1"},
      {"WSS://Relay.Example:443", true, "Relay.Example", "443", "Relay.Example:443", "/"},
      {"ws://[::1]:9/p", false, "::1", "9", "[::1]:9", "/p"},
      {"wss://[2001:db8::1]/", true, "2001:db8::1", "443", "[2001:db8::1]", "/"},
      {"ws://h?q", false, "h", "80", "h", "/?q"},
  };
  for (const Case& c : cases) {
    auto got = ParseWebSocketURL(c.url);
    // ASSERT ends the test here, since the checks below dereference the result.
    ASSERT_TRUE(got.has_value()) << c.url << ": " << got.error().Text();
    EXPECT_EQ(got->tls, c.tls) << c.url;
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->authority, c.authority) << c.url;
    EXPECT_EQ(got->target, c.target) << c.url;
  }
}

TEST(ParseWebSocketURL, RefusesOtherAddresses) {
  // Ports 0 and 65536 sit just outside the valid range.
  const std::string cases[] = {
      "",
      "relay.example/v1/node",
      "https://relay.example/",
      "ws:///path",
      "ws://user@relay.example/",
      "ws://relay.example:0/",
      "ws://relay.example:65536/",
      "ws://relay.example:+80/",
      "ws://relay.example:8a/",
      "ws://a:1:2/",
      "ws://[::1/",
      "ws://[::1]x/",
      "ws://[]/",
      "ws://relay.example/a b",
      "ws://relay.example/\r\nX-Injected: 1",
  };
  for (const std::string& url : cases) {
    auto got = ParseWebSocketURL(url);
    ASSERT_FALSE(got.has_value()) << url;
    // The parser wraps the sentinel with the address in front, so it is matched with Is and not by
    // its text.
    EXPECT_TRUE(base::Is(got.error(), kErrInvalidWebSocketURL)) << url;
  }
}

}  // namespace
}  // namespace quorlet::node::net
