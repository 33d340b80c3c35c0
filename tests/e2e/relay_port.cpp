/*
 * Forwards TCP connections from a fixed loopback port to the relay's current port. An acceptor
 * thread dials the relay for each client and starts two pump threads, one per direction, while
 * conns_ owns both descriptors. Stop cancels the shared context, joins the threads and only then
 * closes the descriptors; port_ survives it, so Restart can listen at the same address.
 */
#include "tests/e2e/relay_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace quorlet::e2e {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

base::UniqueFd Dial(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in addr = Loopback(port);
  if (!fd.Valid() || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return base::UniqueFd();
  }
  return fd;
}

}  // namespace

bool RelayPort::Start(uint16_t relay_port) { return Listen(relay_port); }

bool RelayPort::Restart(uint16_t relay_port) {
  Stop();
  return Listen(relay_port);
}

bool RelayPort::Listen(uint16_t relay_port) {
  relay_port_ = relay_port;
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  // The first time port_ is 0 and the kernel picks a free port; getsockname then reads it back,
  // and a restart binds that same number.
  sockaddr_in addr = Loopback(port_);
  socklen_t size = sizeof addr;
  if (!listener_.Valid() ||
      ::setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_.Get(), 16) != 0 ||
      ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    listener_.Reset();
    return false;
  }
  port_ = ntohs(addr.sin_port);
  auto [ctx, cancel] = base::WithCancel(base::Context());
  cancel_ = cancel;
  acceptor_ = std::thread([this, ctx = ctx] { AcceptLoop(ctx); });
  return true;
}

void RelayPort::AcceptLoop(const base::Context& ctx) {
  while (base::WaitFd(ctx, listener_.Get(), POLLIN)) {
    base::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.Valid()) continue;
    base::UniqueFd relay = Dial(relay_port_);
    // With no relay to reach, the client is closed at once as it goes out of scope.
    if (!relay.Valid()) continue;
    std::lock_guard lock(mu_);
    // The pumps get plain descriptor numbers, which stay the same when ownership moves into conns_
    // below.
    const int a = client.Get();
    const int b = relay.Get();
    pumps_.emplace_back([this, ctx, a, b] { Pass(ctx, a, b); });
    pumps_.emplace_back([this, ctx, a, b] { Pass(ctx, b, a); });
    conns_.push_back(std::move(client));
    conns_.push_back(std::move(relay));
  }
}

void RelayPort::Pass(const base::Context& ctx, int from, int to) {
  uint8_t buf[16384];
  while (base::WaitFd(ctx, from, POLLIN)) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    // End of stream and a read error both leave the loop, and the shutdown below passes the end on
    // while the other direction may go on.
    if (n <= 0) break;
    // A write may take only part: of 100 bytes with 60 written, the next round sends the last 40.
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::write(to, buf + put, static_cast<size_t>(n - put));
      if (w <= 0) return;
      put += w;
    }
  }
  ::shutdown(to, SHUT_WR);
}

void RelayPort::Stop() {
  // Empty before the first successful Listen and after a Stop, so the destructor may stop again.
  if (!cancel_) return;
  cancel_();
  // The acceptor is joined first, so that no pump can be added after the list is taken.
  acceptor_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard lock(mu_);
    // Taken out under the lock and joined without it.
    pumps.swap(pumps_);
  }
  for (std::thread& pump : pumps) pump.join();
  // Closed only once no pump uses them.
  std::lock_guard lock(mu_);
  conns_.clear();
  listener_.Reset();
  cancel_ = nullptr;
}

}  // namespace quorlet::e2e
