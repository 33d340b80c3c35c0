/*
 * Tests the address parser from a table, then real dials against local listeners. A dial is shown
 * to connect by number and by name, to give the reason when it is refused or misused, and to end
 * on its own time-out or its caller's cancel. Several messages are compared whole, so a change to
 * how the dialler wraps its errors shows up here.
 */
#include "node/uninstall/tcp_dial.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/uninstall/testing/listener.h"

namespace quorlet::node::uninstall {
namespace {

using namespace std::chrono_literals;
using testing::ClosedAddress;
using testing::Listener;

TEST(SplitHostPort, TakesOnlyAPlainHostAndPort) {
  struct Case {
    std::string address;
    std::optional<std::string> host;
    uint16_t port = 0;
  };
  // Near misses around the rules: 65535 passes and 65536 does not, "::1" needs its brackets, and a
  // scope such as "%eth0" is refused. A case without a host expects a refusal, and its port is not
  // read.
  const Case cases[] = {
      {"relay.example:443", "relay.example", 443},
      {"127.0.0.1:1", "127.0.0.1", 1},
      {"[::1]:65535", "::1", 65535},
      {"relay_1-a.example:8443", "relay_1-a.example", 8443},
      {"wss://relay.example/v1/node", std::nullopt},
      {"wss://relay.example:443/v1/node", std::nullopt},
      {"relay.example", std::nullopt},
      {"relay.example:", std::nullopt},
      {":443", std::nullopt},
      {"relay.example:http", std::nullopt},
      {"relay.example:0", std::nullopt},
      {"relay.example:65536", std::nullopt},
      {"relay.example:+443", std::nullopt},
      {"::1:443", std::nullopt},
      {"[]:443", std::nullopt},
      {"[::1%eth0]:443", std::nullopt},
      {"user@relay.example:443", std::nullopt},
      {"relay example:443", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.address);
    // Asserted, because the branch below reads c.host whenever there is a result.
    ASSERT_EQ(got.has_value(), c.host.has_value()) << c.address;
    if (got) {
      EXPECT_EQ(got->host, *c.host);
      EXPECT_EQ(got->port, c.port);
    } else {
      EXPECT_EQ(got.error().Text(),
                "dial tcp \"" + c.address + "\": not a plain host:port address");
    }
  }
}

TEST(DialTCP, ConnectsByAddressOrName) {
  Listener listener;
  // The name goes through the resolver, which a numeric address skips.
  for (const std::string& address :
       {listener.Address(), "localhost:" + std::to_string(listener.Port())}) {
    auto conn = DialTCP(base::Context(), "tcp", address, 5s);
    ASSERT_TRUE(conn.has_value()) << address << ": " << conn.error().Text();
    EXPECT_TRUE(listener.AcceptWaiting().Valid()) << address;
  }
}

TEST(DialTCP, FailsWithTheReason) {
  const std::string closed = ClosedAddress();
  auto refused = DialTCP(base::Context(), "tcp", closed, 5s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "dial tcp " + closed + ": connect: connection refused");
  EXPECT_EQ(base::FindErrno(refused.error()), ECONNREFUSED);

  // The network is checked first, so no connection is tried. The address is quoted in this
  // message, but not in that of the refused connect above.
  auto network = DialTCP(base::Context(), "udp", closed, 5s);
  ASSERT_FALSE(network.has_value());
  EXPECT_EQ(network.error().Text(), "dial udp \"" + closed + "\": unknown network");

  auto form = DialTCP(base::Context(), "tcp", "relay.example", 5s);
  ASSERT_FALSE(form.has_value());
  EXPECT_EQ(form.error().Text(), "dial tcp \"relay.example\": not a plain host:port address");
}

TEST(DialTCP, ItsTimeOutAndItsContextEndIt) {
  // The one place in the backlog is taken: the next handshake goes
  // unanswered.
  Listener full(0);
  std::vector<base::Result<base::UniqueFd>> queued;
  // Held in `queued` so that this connection stays open through the dials below.
  queued.push_back(DialTCP(base::Context(), "tcp", full.Address(), 5s));
  ASSERT_TRUE(queued.back().has_value()) << queued.back().error().Text();

  auto timed_out = DialTCP(base::Context(), "tcp", full.Address(), 100ms);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(base::Is(timed_out.error(), base::kDeadlineExceeded)) << timed_out.error().Text();
  // There is no "connect:" in the text: the error of the wait is passed on without it.
  EXPECT_EQ(timed_out.error().Text(), "dial tcp " + full.Address() + ": context deadline exceeded");

  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel();
  // Cancelled before the call, so both addresses end at the check ahead of any lookup or connect.
  for (const std::string& address : {full.Address(), std::string("localhost:1")}) {
    auto cancelled = DialTCP(ctx, "tcp", address, 5s);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_TRUE(base::Is(cancelled.error(), base::kCanceled)) << cancelled.error().Text();
  }
}

}  // namespace
}  // namespace quorlet::node::uninstall
