/*
 * Accepts connections and runs the request loop on each: read a length prefix, read the body,
 * process it, write the reply. Connections from another uid are dropped before a byte is read.
 * Sessions are tied to a connection number and released once its loop ends. Buffers that held a
 * request or reply are zeroed on the way.
 */
#include "node/ipc/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

#include "base/zero.h"
#include "node/ipc/live_connections.h"
#include "node/ipc/protocol.h"
#include "node/ipc/stream.h"
#include "trust/code.h"

namespace quorlet::node::ipc {

base::Result<std::unique_ptr<Server>> New(Config config) {
  if (config.net_uid == 0 || config.backend == nullptr) {
    return base::Fail(trust::kTrustState.Err());
  }
  static OSPeers os_peers;
  if (config.peers == nullptr) config.peers = &os_peers;
  if (config.clock == nullptr) config.clock = &base::SystemClock();
  return std::unique_ptr<Server>(new Server(config));
}

base::Status Server::Serve(const base::Context& ctx, Listener* listener) {
  if (listener == nullptr) return base::Fail(trust::kTrustState.Err());
  LiveConnections live(kMaxConnections, [this, &ctx](int fd) { Connection(ctx, fd); });
  base::Status result = base::Ok();
  while (!ctx.Done()) {
    base::UniqueFd conn(::accept4(listener->Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.Valid()) {
      live.Start(std::move(conn), ctx.Done());
      continue;
    }
    const int err = errno;
    // A signal, or a peer that gave up before it was taken: neither says
    // anything about the listener.
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // After a successful wait, or once ctx has ended, the loop condition decides; a wait that
      // failed for another reason falls through and ends the server.
      if (base::WaitFd(ctx, listener->Fd(), POLLIN) || ctx.Done()) continue;
    }
    result = base::Fail(trust::kTrustStorage.Err());
    break;
  }
  // The listener closes first so that no new peer arrives. Wait must come before the return, as
  // the connection tasks hold a reference to ctx.
  listener->Close();
  live.CloseAll();
  live.Wait();
  return result;
}

void Server::Connection(const base::Context& ctx, int fd) {
  base::Result<uint32_t> uid = config_.peers->UID(fd);
  if (!uid || *uid != config_.net_uid) return;
  // Descriptors are reused after closing, this count is not, so a later connection can't inherit
  // another's sessions.
  const uint64_t conn = next_connection_++;
  ServeRequests(ctx, fd, conn);
  // Sessions end with their connection however it ended, shutdown included.
  ReleaseSessions(base::WithoutCancel(ctx), conn);
}

void Server::ServeRequests(const base::Context& ctx, int fd, uint64_t conn) {
  std::array<uint8_t, kPrefixSize> prefix;
  while (!ctx.Done()) {
    // Asked anew for each request, so the limit returns once the connection's last session has
    // ended.
    if (Owns(conn)) {
      if (!ReadFull(ctx, fd, prefix)) return;
    } else {
      auto [deadline, cancel] = base::WithTimeout(ctx, kIOTimeout, *config_.clock);
      if (!ReadFull(deadline, fd, prefix)) return;
    }
    std::optional<size_t> n = BodyLength(prefix);
    if (!n) return;
    base::Bytes body(*n);
    base::ZeroOnExit zero_body(body);
    {
      // The body gets its own five seconds, and the block ends this deadline before Process runs.
      auto [deadline, cancel] = base::WithTimeout(ctx, kIOTimeout, *config_.clock);
      if (!ReadFull(deadline, fd, body)) return;
    }
    std::optional<Outcome> outcome = Process(ctx, conn, body);
    base::SecureZero(body);
    if (!outcome) return;
    base::Result<base::Bytes> frame = EncodeFrame(outcome->reply);
    Wipe(outcome->reply);
    if (!frame) return;
    base::ZeroOnExit zero_frame(*frame);
    auto [deadline, cancel] = base::WithTimeout(ctx, kIOTimeout, *config_.clock);
    if (!WriteFull(deadline, fd, *frame) || outcome->close) return;
  }
}

}  // namespace quorlet::node::ipc
