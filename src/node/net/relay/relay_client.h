// The network daemon's relay client: keeps the node connected to the
// central relay, authenticates it, keeps its trust position in step with
// the relay's, reports its status, checks for newer releases and carries
// the device sessions' frames. Between connections it rotates through the
// central addresses and backs off.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/net/sessions/handshake_status.h"
#include "node/net/relay/relay_config.h"
#include "node/net/relay/relay_outbox.h"
#include "node/net/sessions/session_manager.h"
#include "node/net/relay/status.h"
#include "node/net/relay/trust_sync.h"
#include "wire/control.h"

namespace quorlet::node::net {

// Each read of the relay's challenge and of its answer to "auth".
inline constexpr base::Duration kRelayAuthReadTimeout = std::chrono::seconds(30);

class Client {
 public:
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Returns when ctx ends (its error), when the relay refuses the node for
  // good (the AuthError) or when the configured sleep fails (its error).
  base::Status Run(const base::Context& ctx);
  // What each device handshake reports about the node.
  net::HandshakeStatus HandshakeStatus() const;

 private:
  friend base::Result<std::unique_ptr<Client>> New(Config config);
  explicit Client(Config cfg);

  std::string PickAddress();
  bool AdoptAdvertised(const std::vector<std::string>& list);

  base::Error ConnectAndServe(const base::Context& ctx, const std::string& address);
  base::Result<wire::AuthOKMessage> Authenticate(const base::Context& ctx, WebSocketConn& ws);
  void SetClockSkew(uint64_t server_time);
  void AcceptAuthOK(const std::string& address, const wire::AuthOKMessage& ok);
  base::Error Serve(const base::Context& ctx, WebSocketConn& ws, const wire::AuthOKMessage& ok);
  base::Error ReadFrames(const base::Context& conn, WebSocketConn& ws, Outbox& outbox);
  void HandleControl(const base::Context& conn, Outbox& outbox, wire::ControlMessage msg);
  // Records a sync when the relay's head is the node's, else asks for
  // what the node lacks.
  void SyncOrFetch(const base::Context& conn, Outbox& outbox, base::ByteView relay_head);
  void RecordSync(const base::Context& ctx);
  void SendStatus(Outbox& outbox);
  void ReportStatus(const base::Context& conn, Outbox& outbox, base::SteadyTime next_tick);
  void VersionCheckLoop(const base::Context& conn);

  base::Status StartSessions();
  void RestoreState();
  void SaveState();
  void LogConnectionEnd(const base::Context& ctx, const std::string& address,
                        const base::Error& err);

  Config cfg_;
  const std::shared_ptr<const NodeKeys> keys_;
  ExecClient& exec_;
  base::Clock& clock_;
  const std::shared_ptr<Backoff> backoff_;
  const std::unique_ptr<Status> status_;

  // Never held across input, output or calls into other components.
  mutable std::mutex mu_;
  std::vector<std::string> central_addrs_;  // guarded by mu_
  uint64_t addr_idx_ = 0;                   // guarded by mu_
  std::string dialed_addr_;                 // guarded by mu_
  bool connected_ = false;                  // guarded by mu_
  bool key_expired_ = false;                // guarded by mu_
  std::string latest_version_;              // guarded by mu_
  std::string node_name_;                   // guarded by mu_
  std::string key_expires_at_;              // guarded by mu_
  uint64_t trust_seq_ = 0;                  // guarded by mu_
  std::string trust_head_;                  // guarded by mu_

  // Held across one whole save, so that an older snapshot never lands
  // after a newer one; taken after the trust lock and before mu_ and the
  // status lock.
  std::mutex save_mu_;

  TrustSync trust_;
  // Last: its sessions end before anything they call into goes.
  std::unique_ptr<SessionManager> sessions_;
};

base::Result<std::unique_ptr<Client>> New(Config config);

}  // namespace quorlet::node::net
