/*
 * Turns a "host:port" text into a connected TCP socket. DialTCP validates the address, makes one
 * context with the time-out, and runs the lookup and then the connects under it. Resolve and
 * Connect both watch that context: the lookup is polled in slices, and the sockets are
 * non-blocking. Errors are wrapped on the way out, so that callers can still find the errno or the
 * context's error behind the text.
 */
#include "node/uninstall/tcp_dial.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"

namespace quorlet::node::uninstall {
namespace {

// How often a running name lookup is looked at for the context's end.
constexpr auto kLookupSlice = std::chrono::milliseconds(10);

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

std::optional<Endpoint> Literal(const HostPort& target) {
  Endpoint ep;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ep.addr);
  if (::inet_pton(AF_INET, target.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(target.port);
    ep.len = sizeof(sockaddr_in);
    return ep;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ep.addr);
  if (::inet_pton(AF_INET6, target.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(target.port);
    ep.len = sizeof(sockaddr_in6);
    return ep;
  }
  return std::nullopt;
}

// One lookup handed to the resolver. It must stay alive until the
// resolver is done with it.
struct Lookup {
  // `request` points into the three other members, so the object must not move once those pointers
  // are set.
  std::string name;
  std::string service;
  addrinfo hints{};
  gaicb request{};
};

// Resolves the host in the background and waits for it in short slices,
// so that the context's end is seen while the lookup still runs.
base::Result<std::vector<Endpoint>> Resolve(const base::Context& ctx, const HostPort& target) {
  if (auto literal = Literal(target)) return std::vector<Endpoint>{*literal};
  auto lookup = std::make_unique<Lookup>();
  lookup->name = target.host;
  lookup->service = std::to_string(target.port);
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV;
  lookup->request.ar_name = lookup->name.c_str();
  lookup->request.ar_service = lookup->service.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) {
    return base::Fail(base::Errorf("lookup %s: %s", target.host, ::gai_strerror(rc)));
  }
  int status = 0;
  while ((status = ::gai_error(&lookup->request)) == EAI_INPROGRESS) {
    if (ctx.Done()) {
      // A lookup that finished just before the cancel leaves a result list that is ours to free.
      const int cancelled = ::gai_cancel(&lookup->request);
      if (cancelled == EAI_NOTCANCELED) {
        // The resolver's thread still works on it: it is left to that
        // thread rather than freed under it.
        (void)lookup.release();
      } else if (cancelled == EAI_ALLDONE && ::gai_error(&lookup->request) == 0) {
        ::freeaddrinfo(lookup->request.ar_result);
      }
      return base::Fail(base::Errorf("lookup %s: %w", target.host, ctx.Err().error()));
    }
    // 10 ms as 10,000,000 ns. gai_suspend returns sooner when the lookup finishes; its result is
    // not needed, as the loop asks gai_error again.
    const timespec slice{0, std::chrono::nanoseconds(kLookupSlice).count()};
    ::gai_suspend(list, 1, &slice);
  }
  if (status != 0) {
    return base::Fail(base::Errorf("lookup %s: %s", target.host, ::gai_strerror(status)));
  }
  std::vector<Endpoint> endpoints;
  for (const addrinfo* ai = lookup->request.ar_result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint ep;
    // Copied out, because the list is freed before the endpoints are used. The port is already in
    // the address, from ar_service.
    std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
    ep.len = ai->ai_addrlen;
    endpoints.push_back(ep);
  }
  ::freeaddrinfo(lookup->request.ar_result);
  // A success holds at least one endpoint. DialTCP relies on that when it reads its first error
  // after the loop.
  if (endpoints.empty()) return base::Fail(base::Errorf("lookup %s: no address", target.host));
  return endpoints;
}

base::Result<base::UniqueFd> Connect(const base::Context& ctx, const Endpoint& ep) {
  base::UniqueFd fd(::socket(ep.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return base::Fail(base::Errorf("socket: %w", base::Error::Errno(errno)));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) == 0) return fd;
  // An interrupted connect goes on in the background, as one in progress.
  if (errno != EINPROGRESS && errno != EINTR) {
    return base::Fail(base::Errorf("connect: %w", base::Error::Errno(errno)));
  }
  Q_TRY(base::WaitFd(ctx, fd.Get(), POLLOUT));
  int err = 0;
  socklen_t len = sizeof err;
  // Writable only means that the attempt has ended; SO_ERROR tells how, for instance ECONNREFUSED.
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) return base::Fail(base::Errorf("connect: %w", base::Error::Errno(err)));
  return fd;
}

}  // namespace

base::Result<HostPort> SplitHostPort(std::string_view address) {
  const auto refused = [&] {
    return base::Fail(base::Errorf("dial tcp %q: not a plain host:port address", address));
  };
  // The last colon, so "[::1]:443" splits into "[::1]" and "443". An unbracketed "::1:443" leaves
  // "::1" as the host, and IsNameChar refuses its colons.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return refused();
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  bool host_ok = false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    host_ok = host.find(':') != std::string_view::npos &&
              host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  } else {
    host_ok = !host.empty() && std::all_of(host.begin(), host.end(), IsNameChar);
  }
  unsigned value = 0;
  // from_chars takes no sign or blank for an unsigned value, and `end` catches trailing text such
  // as "443x". Five digits reach 99999 at most, which fits; the range check then refuses 65536.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (!host_ok || port.empty() || port.size() > 5 || ec != std::errc() ||
      end != port.data() + port.size() || value == 0 || value > 65535) {
    return refused();
  }
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

base::Result<base::UniqueFd> DialTCP(const base::Context& ctx, std::string_view network,
                                     std::string_view address, base::Duration timeout) {
  if (network != "tcp") {
    return base::Fail(base::Errorf("dial %s %q: unknown network", network, address));
  }
  Q_ASSIGN_OR_RETURN(HostPort target, SplitHostPort(address));
  // Checked before a lookup or a socket is begun; a badly formed address is still reported first.
  if (auto ended = ctx.Err(); !ended) {
    return base::Fail(base::Errorf("dial tcp %s: %w", address, ended.error()));
  }
  // One limit for everything: with 5 s and a lookup of 2 s, all the addresses share the remaining
  // 3 s.
  auto [dial_ctx, cancel] = base::WithTimeout(ctx, timeout);
  // A lambda, so that each return inside it still passes cancel() and gets the address put in
  // front of its error.
  auto dialled = [&]() -> base::Result<base::UniqueFd> {
    Q_ASSIGN_OR_RETURN(std::vector<Endpoint> endpoints, Resolve(dial_ctx, target));
    std::optional<base::Error> first;
    for (const Endpoint& ep : endpoints) {
      auto conn = Connect(dial_ctx, ep);
      if (conn) return conn;
      // The first failure is the one reported: if one address refuses and the next times out, the
      // caller sees the refusal.
      if (!first) first = conn.error();
      if (dial_ctx.Done()) break;
    }
    return base::Fail(*first);
  }();
  cancel();
  if (!dialled) return base::Fail(base::Errorf("dial tcp %s: %w", address, dialled.error()));
  return dialled;
}

}  // namespace quorlet::node::uninstall
