// A fake console for the tests of console calls: the HTTP layer's loopback
// server, which records each request and answers from the test's script,
// and a loopback address that refuses connections.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/format.h"
#include "node/platform/http/testing/test_server.h"

namespace quorlet::cmd::console::testing {

using node::platform::http::testing::Answer;
using node::platform::http::testing::RecordedRequest;
using node::platform::http::testing::Reply;
using node::platform::http::testing::TestServer;

inline std::unique_ptr<TestServer> StartConsole(TestServer::Script script) {
  auto server = TestServer::Start(std::move(script));
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  return server ? std::move(*server) : nullptr;
}

inline std::unique_ptr<TestServer> StartConsole(Reply reply) {
  return StartConsole([reply](const RecordedRequest&) { return reply; });
}

// "http://127.0.0.1:<port>" of a port nobody listens on: bound once, then
// released.
inline std::string ClosedConsoleURL() {
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  return base::Format("http://127.0.0.1:%d", ntohs(addr.sin_port));
}

}  // namespace quorlet::cmd::console::testing
