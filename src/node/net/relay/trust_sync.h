// The one path by which new trust entries reach the network daemon: the
// in-memory copy, then the execution daemon, whose answer sets the node's
// trust position; then the open sessions are checked against the copy.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "node/net/exec_client.h"
#include "node/net/relay/status.h"
#include "node/net/relay/trust_applier.h"

namespace quorlet::node::net {

struct TrustSyncConfig {
  Status* status = nullptr;
  ExecClient* exec = nullptr;
  TrustApplier* trust_copy = nullptr;  // none: entries only go to the execution daemon
  // Ends the sessions whose device is no longer active; none without a
  // session manager.
  std::function<void(const base::Context&)> trust_changed;
  std::function<void()> save_state;
};

class TrustSync {
 public:
  explicit TrustSync(TrustSyncConfig cfg) : cfg_(std::move(cfg)) {}

  // Gives the execution daemon's head. Calls are serialised; the lock is
  // taken before the status, state and session locks, never after them.
  base::Result<std::string> ApplyTrust(const base::Context& ctx,
                                       const std::vector<base::Bytes>& entries);

 private:
  const TrustSyncConfig cfg_;
  std::mutex trust_mu_;
};

// The node's position after the execution daemon accepted `entries` and
// answered `head`, starting from `before`.
TrustPosition AdoptedPosition(const TrustPosition& before, const std::vector<base::Bytes>& entries,
                              const std::string& head);

}  // namespace quorlet::node::net
