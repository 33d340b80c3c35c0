// quorlet-e2e-socket-tap: stands in the execution daemon's socket path and
// passes each connection on to the daemon's socket, writing one line per
// message that crosses, so a traced run shows the local socket's traffic.
//
//   socket-tap <listen path> <daemon socket> <uid> <gid> <trace file>
//
// Started as root: it binds its socket as the daemon's is (0660, the
// service group), opens the trace file, then becomes the service account,
// so the daemon sees the same peer as without it.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "node/ipc/protocol.h"
#include "tests/e2e/trace.h"
#include "wire/cbor.h"

namespace {

std::mutex trace_mu;
FILE* trace_file = nullptr;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "socket tap: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) Fail("path too long");
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

bool ReadFull(int fd, uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Copies whole messages from `from` to `to` until either side ends.
void Print(const char* sender, const char* receiver, const std::string& what) {
  std::lock_guard lock(trace_mu);
  std::fprintf(trace_file, "%-6s -> %-6s %s\n", sender, receiver, what.c_str());
  std::fflush(trace_file);
}

void Pump(int from, int to, const char* sender, const char* receiver) {
  for (;;) {
    std::array<uint8_t, quorlet::node::ipc::kPrefixSize> prefix{};
    if (!ReadFull(from, prefix.data(), prefix.size())) break;
    const size_t size = (size_t{prefix[0]} << 24) | (size_t{prefix[1]} << 16) |
                        (size_t{prefix[2]} << 8) | size_t{prefix[3]};
    if (size > quorlet::node::ipc::kMaxBodySize) break;
    quorlet::base::Bytes body(size);
    if (!ReadFull(from, body.data(), body.size())) break;
    auto value = quorlet::wire::DecodeCBOR(body, 0);
    Print(sender, receiver, value ? quorlet::e2e::Describe(*value) : "(undecodable message)");
    if (!WriteFull(to, prefix.data(), prefix.size()) || !WriteFull(to, body.data(), body.size())) {
      break;
    }
  }
  Print(sender, receiver, "(connection closed)");
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

void Serve(int client, const std::string& daemon_socket) {
  const int daemon = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = Address(daemon_socket);
  if (daemon < 0 ||
      ::connect(daemon, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(client);
    if (daemon >= 0) ::close(daemon);
    return;
  }
  std::thread back([=] { Pump(daemon, client, "exec", "net"); });
  Pump(client, daemon, "net", "exec");
  back.join();
  ::close(client);
  ::close(daemon);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: socket-tap <listen path> <daemon socket> <uid> <gid> <trace file>\n",
               stderr);
    return 2;
  }
  const std::string listen_path = argv[1];
  const std::string daemon_socket = argv[2];
  const uid_t uid = static_cast<uid_t>(std::stoul(argv[3]));
  const gid_t gid = static_cast<gid_t>(std::stoul(argv[4]));
  trace_file = std::fopen(argv[5], "a");
  if (trace_file == nullptr) Fail("open trace file");

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = Address(listen_path);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    Fail("bind");
  }
  if (::chown(listen_path.c_str(), 0, gid) != 0 || ::chmod(listen_path.c_str(), 0660) != 0) {
    Fail("chown socket");
  }
  if (::listen(listener, 16) != 0) Fail("listen");
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0) {
    Fail("drop privileges");
  }
  std::fputs("ready\n", stderr);
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      Fail("accept");
    }
    std::thread([client, daemon_socket] { Serve(client, daemon_socket); }).detach();
  }
}
