// A TCP listener on 127.0.0.1 for the dial tests, on a port of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "base/format.h"

namespace quorlet::node::uninstall::testing {

class Listener {
 public:
  // A backlog of 0 holds one connection not yet accepted; the kernel leaves
  // the handshake of any further one unanswered.
  explicit Listener(int backlog = 16) {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_.Get(), backlog), 0);
    EXPECT_EQ(::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }

  int Port() const { return port_; }
  std::string Address() const { return base::Format("127.0.0.1:%d", port_); }
  // A connection that arrived; invalid when none is waiting.
  base::UniqueFd AcceptWaiting() const {
    return base::UniqueFd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

// "127.0.0.1:<port>" of a port nobody listens on: bound once, then
// released.
inline std::string ClosedAddress() {
  base::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  EXPECT_EQ(::bind(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  return base::Format("127.0.0.1:%d", ntohs(addr.sin_port));
}

}  // namespace quorlet::node::uninstall::testing
