// What the relay client is built from. Every seam left empty takes its
// default; the relay address, the node keys and the exec client are
// required.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "node/net/relay/backoff.h"
#include "node/net/exec_client.h"
#include "node/net/node_keys.h"
#include "node/net/sessions/session_config.h"
#include "node/net/relay/trust_applier.h"
#include "node/net/relay/version_checker.h"
#include "node/net/ws/websocket_conn.h"
#include "wire/control.h"

namespace quorlet::node::net {

using RelayDialer = std::function<base::Result<std::unique_ptr<WebSocketConn>>(
    const base::Context& ctx, const std::string& address)>;
using SleepFunc = std::function<base::Status(const base::Context& ctx, base::Duration d)>;

// Pointers name objects that must outlive the client.
struct Config {
  std::string relay_url;
  std::vector<std::string> central_addrs;
  std::shared_ptr<const NodeKeys> node_keys;
  std::string workspace;
  ExecClient* exec_client = nullptr;
  base::Clock* clock = nullptr;            // the system clock
  std::shared_ptr<Backoff> backoff;        // NewBackoff()
  base::Duration status_interval{0};       // 60 s when not positive
  std::string state_path;                  // none: state.json is neither read nor written
  std::string initial_head;
  uint64_t initial_seq = 0;
  std::string version;                     // the release version
  VersionChecker* version_checker = nullptr;  // none: no release checks
  base::Duration version_check_interval{0};   // 24 h when not positive
  base::Logger logger;                     // discards by default
  // None: no session manager; session control messages and node frames
  // are dropped. Empty members are completed from the client.
  std::optional<SessionConfig> sessions;
  TrustApplier* trust_copy = nullptr;      // none: entries only go to the execution daemon
  RelayDialer dialer;                      // DialWebSocket
  SleepFunc sleep;                         // a timer wait on the clock
  std::function<void()> on_connected;
  std::function<void(const wire::StatusMessage&)> on_status_sent;
};

}  // namespace quorlet::node::net
