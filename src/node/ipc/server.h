// The exec socket server. It does no policy of its own: it admits only the
// network daemon's account, reads one request at a time per connection,
// checks its form, hands it to the Backend and answers. It remembers which
// connection began which session, so a session ends with its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "crypto/hash.h"
#include "node/ipc/backend.h"
#include "node/ipc/listener.h"
#include "node/ipc/peers.h"
#include "node/ipc/request.h"
#include "secret/secret.h"
#include "wire/value.h"

namespace quorlet::node::ipc {

inline constexpr size_t kMaxConnections = 20;
// Each read of a request part and each write of a reply; a connection that
// owns a session may wait for its next request without limit.
inline constexpr auto kIOTimeout = std::chrono::seconds(5);

struct Config {
  uint32_t net_uid = 0;  // the only peer served; never 0
  Backend* backend = nullptr;
  PeerCredentials* peers = nullptr;  // OSPeers when unset
  base::Clock* clock = nullptr;      // the system clock when unset
};

class Server {
 public:
  // Serves until ctx ends. On the way out the listener is closed and every
  // connection shut down; returns once all their tasks have finished.
  base::Status Serve(const base::Context& ctx, Listener* listener);

 private:
  friend base::Result<std::unique_ptr<Server>> New(Config config);
  explicit Server(Config config) : config_(config) {}

  struct OwnedSession {
    uint64_t connection;
    secret::Secret sid;
  };
  struct Outcome {
    wire::Value reply;
    bool close = false;
  };

  void Connection(const base::Context& ctx, int fd);
  void ServeRequests(const base::Context& ctx, int fd, uint64_t conn);
  // Nothing for a malformed request, which gets no reply.
  std::optional<Outcome> Process(const base::Context& ctx, uint64_t conn, base::ByteView body);

  base::Result<wire::Value> Handle(const base::Context& ctx, uint64_t conn, BeginRequest& r);
  base::Result<wire::Value> Handle(const base::Context& ctx, uint64_t conn, SessionRPCRequest& r);
  base::Result<wire::Value> Handle(const base::Context& ctx, uint64_t conn, EndRequest& r);
  base::Result<wire::Value> Handle(const base::Context& ctx, uint64_t conn, ApplyRequest& r);
  base::Result<wire::Value> Handle(const base::Context& ctx, uint64_t conn, SyncRequest& r);

  base::Result<SessionResult> BeginSession(const base::Context& ctx, uint64_t conn,
                                           secret::Secret sid, const BeginRequest& r);
  base::Status EndSession(const base::Context& ctx, const secret::Secret& sid);
  void ReleaseSessions(const base::Context& ctx, uint64_t conn);
  bool Owns(uint64_t conn);

  const Config config_;
  std::atomic<uint64_t> next_connection_{1};
  // Held across the backend's Begin and End, so always taken before the
  // backend's own service lock.
  std::mutex session_mu_;
  std::map<crypto::Sha256Digest, OwnedSession> sessions_;  // guarded by session_mu_
};

// Refuses a zero NetUID or a missing Backend with "trust_state".
base::Result<std::unique_ptr<Server>> New(Config config);

}  // namespace quorlet::node::ipc
