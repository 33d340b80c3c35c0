// The execution daemon's service behind the local socket: its own copy of
// the workspace trust chain (trust.jsonl), settings.json, the second
// admission of device sessions against that copy, restricted mode until
// the network daemon reports a recent trust sync, the devices' remote
// procedure calls, and an audit record of each such event.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/audit/log.h"
#include "node/audit/storage.h"
#include "node/exec/metrics_backend.h"
#include "node/exec/rpc_request.h"
#include "node/exec/session_key.h"
#include "node/exec/settings.h"
#include "node/exec/system_info.h"
#include "node/exec/terminal_config.h"
#include "node/exec/terminals.h"
#include "node/exec/user_lister.h"
#include "node/ipc/backend.h"
#include "noisex/exec_verifier.h"
#include "noisex/interfaces.h"
#include "noisex/sid_store.h"
#include "noisex/user_policy.h"
#include "trust/chain.h"
#include "trust/clock.h"

namespace quorlet::node::exec {

inline constexpr size_t kMaxSessions = 16;
inline constexpr auto kMaxSessionAge = std::chrono::hours(24);

struct ServiceConfig {
  std::string workspace;
  std::string node;          // this node's "n_" ID
  std::string genesis_hash;  // the pinned genesis: base64url of 32 bytes
  // The clock, the exec store and the audit log must outlive the service.
  trust::Clock* clock = nullptr;
  audit::Storage* files = nullptr;
  audit::Log* audit = nullptr;
  std::shared_ptr<noisex::UserPolicy> users;
  std::shared_ptr<SystemInfoProvider> system_info;  // may be missing: the host's
  std::shared_ptr<UserLister> user_lister;          // may be missing: /etc/passwd
  std::optional<TerminalConfig> terminal;           // may be missing: no terminals
  std::shared_ptr<MetricsBackend> metrics;          // may be missing: no metrics
};

class Service final : public ipc::Backend {
 public:
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  // Stops the terminals and waits for their close records.
  ~Service() override;

  base::Result<std::string> Apply(const base::Context& ctx,
                                  const std::vector<base::Bytes>& entries) override;
  base::Result<ipc::SessionResult> Begin(const base::Context& ctx, const secret::Secret& sid,
                                         const secret::Secret& session_open,
                                         const noisex::Claims& claims) override;
  base::Status End(const base::Context& ctx, const secret::Secret& sid) override;
  base::Result<wire::Value> RPC(const base::Context& ctx, const secret::Secret& sid,
                                const wire::Map& request) override;
  base::Status Sync(const base::Context& ctx, base::WallTime last_sync) override;

  // The session checks, then the method.
  base::Result<nlohmann::ordered_json> DispatchRPC(const base::Context& ctx,
                                                   const secret::Secret& sid,
                                                   const RPCRequest& request);

  trust::State Snapshot();
  base::Result<trust::State> VerifiedState(const base::Context& ctx);
  exec::Settings Settings();
  audit::VerifyResult AuditVerify(const base::Context& ctx);

  // The public address (kept only when it is a valid IP) and the clock skew
  // that "node.info" reports.
  void UpdateNetworkStatus(const std::string& public_ip, int64_t clock_skew_ms);
  void SetSystemInfoProvider(std::shared_ptr<SystemInfoProvider> provider);
  void SetUserLister(std::shared_ptr<UserLister> lister);

  // Terminals of the device sessions, on odd channels. The caller must keep
  // taking the events until their queue closes.
  base::Result<std::shared_ptr<term::EventQueue>> OpenTerminal(const base::Context& ctx,
                                                               const secret::Secret& sid,
                                                               uint64_t channel,
                                                               const TerminalRequest& request);
  base::Status TerminalInput(const base::Context& ctx, const secret::Secret& sid, uint64_t channel,
                             secret::Secret data);
  base::Status TerminalResize(const base::Context& ctx, const secret::Secret& sid, uint64_t channel,
                              term::Size size);
  base::Status CloseTerminal(const base::Context& ctx, const secret::Secret& sid, uint64_t channel);
  // The device-signed command for `op` with the arguments `args` (JSON).
  base::Status CheckCommand(const base::Context& ctx, const secret::Secret& sid,
                            const secret::Secret& command, std::string_view op,
                            std::string_view args);
  // Shutdown: stops every terminal and waits for their close records.
  base::Status StopTerminals(const base::Context& ctx);

  void SetMetrics(std::shared_ptr<MetricsBackend> backend);
  base::Result<metrics::HistoryResult> MetricsHistory(const base::Context& ctx,
                                                      const secret::Secret& sid,
                                                      const metrics::Param& params);
  // The subscription's cancel function must not outlive the service.
  base::Result<metrics::Subscription> SubscribeMetrics(const base::Context& ctx,
                                                       const secret::Secret& sid);

 private:
  friend base::Result<std::unique_ptr<Service>> New(const base::Context& ctx, ServiceConfig config);

  struct Session {
    noisex::Reservation reservation;
    base::WallTime began;
    base::WallTime high_water;  // the latest clock reading seen for it
    int64_t sequence = -1;      // the last accepted signed-command sequence
  };

  // The verifier's trust reader: the current chain, read without taking
  // mu_. Only callers holding mu_ reach it: Begin through the verifier, and
  // the signed-command check.
  class LockedReader final : public noisex::TrustReader {
   public:
    explicit LockedReader(const Service& service) : service_(service) {}
    base::Result<std::string> ActiveDevice(const base::Context& ctx,
                                           std::string_view device_id) override;

   private:
    const Service& service_;
  };

  Service(ServiceConfig config, std::unique_ptr<trust::Chain> chain,
          std::vector<std::string> entries);

  // The session checks of the requests, the terminals, the signed command
  // and the metrics bridge, from the session ID's form on: the sweep of
  // invalid sessions, then the session's own checks; the clock is read once.
  struct CheckedSession {
    Session* session;
    base::WallTime now;
  };
  enum class SessionUse { kRPC, kTerminal, kCommand, kMetrics };
  base::Result<CheckedSession> CheckSessionLocked(const base::Context& ctx,
                                                 const secret::Secret& sid, SessionUse use);
  base::Result<Session*> TerminalSessionLocked(const base::Context& ctx, const secret::Secret& sid);
  base::Result<std::shared_ptr<term::Terminal>> TerminalForCall(const base::Context& ctx,
                                                                const secret::Secret& sid,
                                                                uint64_t channel);
  base::Status CheckCommandLocked(const base::Context& ctx, const secret::Secret& sid,
                                  const secret::Secret& command, std::string_view op,
                                  std::string_view args);
  // Records the terminal's close once its pump has ended; meanwhile checks
  // its device, the node and restricted mode every second.
  void WatchTerminal(const base::Context& ctx, TerminalKey key,
                     std::shared_ptr<ActiveTerminal> entry);
  // The checks before a history query or a subscription; the backend.
  base::Result<std::shared_ptr<MetricsBackend>> MetricsSessionLocked(const base::Context& ctx,
                                                                     const secret::Secret& sid);

  // Drops the sessions that are no longer valid and gives the trust state
  // it judged them by.
  trust::State CloseInvalidLocked(const base::Context& ctx);
  // Writes settings.json from the current chain.
  base::Status CacheLocked(const base::Context& ctx);
  nlohmann::ordered_json NodeInfo();
  base::Result<nlohmann::ordered_json> ListUsers(const base::Context& ctx);

  // Lock order: the socket server's session table, then mu_, then the
  // verifier, the chain, the user policy and the SID store; the audit log's
  // lock is always the innermost. Hooks are called with mu_ held.
  std::mutex mu_;
  const std::string workspace_;
  const std::string node_;
  const std::string genesis_hash_;
  trust::Clock& clock_;
  audit::Storage& files_;
  audit::Log& audit_;
  const std::shared_ptr<noisex::UserPolicy> users_;
  std::unique_ptr<trust::Chain> chain_;  // guarded by mu_
  std::vector<std::string> entries_;     // guarded by mu_; the stored lines in file order
  std::optional<base::WallTime> last_sync_;  // guarded by mu_; none until the first sync
  // Sticky; set under mu_, read without it before a request takes mu_.
  std::atomic<bool> storage_failed_{false};
  std::unique_ptr<noisex::MemorySIDStore> sids_;
  LockedReader reader_;
  std::unique_ptr<noisex::ExecVerifier> verifier_;
  std::map<SessionKey, Session> sessions_;  // guarded by mu_
  std::optional<std::string> public_ip_;    // guarded by mu_
  int64_t clock_skew_ms_ = 0;               // guarded by mu_
  std::shared_ptr<SystemInfoProvider> system_info_;  // guarded by mu_
  std::shared_ptr<UserLister> user_lister_;          // guarded by mu_

  const std::unique_ptr<TerminalTable> terminals_;  // guarded by mu_
  const std::unique_ptr<MetricsBridge> metrics_;    // guarded by mu_
};

// Replays the stored copy (a copy whose first entry is not the pinned
// genesis is refused), writes settings.json and makes the SID store and
// the session verifier.
base::Result<std::unique_ptr<Service>> New(const base::Context& ctx, ServiceConfig config);

}  // namespace quorlet::node::exec
