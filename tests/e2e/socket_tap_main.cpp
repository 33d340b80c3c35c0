// quorlet-e2e-socket-tap: stands in the execution daemon's socket path and
// passes each connection on to the daemon's socket, writing one line per
// message that crosses, so a traced run shows the local socket's traffic.
// It passes the network daemon's close of a connection on only the close
// delay (milliseconds) late, as a busy daemon would read it.
//
//   socket-tap <listen path> <daemon socket> <uid> <gid> <trace file> <close delay>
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/bytes.h"
#include "base/context.h"
#include "node/ipc/protocol.h"
#include "node/ipc/stream.h"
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

// One line of the trace; the two directions share the file.
void Print(const char* sender, const char* receiver, const std::string& what) {
  std::lock_guard lock(trace_mu);
  std::fprintf(trace_file, "%-6s -> %-6s %s\n", sender, receiver, what.c_str());
  std::fflush(trace_file);
}

// Copies whole messages from `from` to `to` until either side ends, then
// passes the end on after `hold`.
void Pump(int from, int to, const char* sender, const char* receiver,
          std::chrono::milliseconds hold) {
  namespace ipc = quorlet::node::ipc;
  const quorlet::base::Context ctx;
  for (;;) {
    std::array<uint8_t, ipc::kPrefixSize> prefix{};
    if (!ipc::ReadFull(ctx, from, prefix)) break;
    const std::optional<size_t> size = ipc::BodyLength(prefix);
    if (!size) break;
    quorlet::base::Bytes body(*size);
    if (!ipc::ReadFull(ctx, from, body)) break;
    auto value = quorlet::wire::DecodeCBOR(body, 0);
    Print(sender, receiver, value ? quorlet::e2e::Describe(*value) : "(undecodable message)");
    if (!ipc::WriteFull(ctx, to, prefix) || !ipc::WriteFull(ctx, to, body)) break;
  }
  std::this_thread::sleep_for(hold);
  Print(sender, receiver, "(connection closed)");
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

void Serve(int client, const std::string& daemon_socket, std::chrono::milliseconds close_delay) {
  auto daemon = quorlet::node::ipc::DialUnix(quorlet::base::Context(), daemon_socket);
  if (!daemon) {
    ::close(client);
    return;
  }
  const int daemon_fd = daemon->Get();
  std::thread back([=] { Pump(daemon_fd, client, "exec", "net", std::chrono::milliseconds(0)); });
  Pump(client, daemon_fd, "net", "exec", close_delay);
  back.join();
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fputs(
        "usage: socket-tap <listen path> <daemon socket> <uid> <gid> <trace file> "
        "<close delay>\n",
        stderr);
    return 2;
  }
  const std::string listen_path = argv[1];
  const std::string daemon_socket = argv[2];
  const uid_t uid = static_cast<uid_t>(std::stoul(argv[3]));
  const gid_t gid = static_cast<gid_t>(std::stoul(argv[4]));
  trace_file = std::fopen(argv[5], "a");
  const std::chrono::milliseconds close_delay(std::stoul(argv[6]));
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
    std::thread([=] { Serve(client, daemon_socket, close_delay); }).detach();
  }
}
