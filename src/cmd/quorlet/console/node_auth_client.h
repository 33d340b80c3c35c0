// The two console calls of device approval, each signed with the node's
// Ed25519 key in the node-auth headers: "node_id", "ts" (Unix
// milliseconds), "nonce" (32 fresh random bytes, unpadded base64url) and
// "sig" (over node ID, nonce and ts cut to the second). The console checks
// exactly this form.
#pragma once

#include <functional>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/console/answers.h"
#include "cmd/quorlet/console/central_client.h"
#include "node/net/node_keys.h"

namespace quorlet::cmd::console {

// The calls of device approval.
class DeviceApproveClient {
 public:
  virtual ~DeviceApproveClient() = default;
  virtual base::Result<PendingDevice> LookupPending(const base::Context& ctx,
                                                    std::string_view pair_code) const = 0;
  virtual base::Status SubmitTrust(const base::Context& ctx, std::string_view workspace_id,
                                   std::string_view entry) const = 0;
};

// Never changed once made.
class NodeAuthClient : public DeviceApproveClient {
 public:
  // The calls go to the console client's base URL over its HTTP client.
  NodeAuthClient(CentralClient console, node::net::NodeKeys keys,
                 std::function<base::WallTime()> now);

  // A 400 or 404 answer is ErrPendingExpired when its message key is
  // "errors.pending_expired", else ErrPendingNotFound; 401 is
  // ErrNodeAuthRejected.
  base::Result<PendingDevice> LookupPending(const base::Context& ctx,
                                            std::string_view pair_code) const override;
  // Sends {"entry": entry}, the entry's bytes as they are; an entry that is
  // not one JSON value sends nothing. A 400 answer with a code beginning
  // "trust_" is a TrustRejectedError; 401 is ErrNodeAuthRejected.
  base::Status SubmitTrust(const base::Context& ctx, std::string_view workspace_id,
                           std::string_view entry) const override;

 private:
  // Sends the call with the node-auth headers of a fresh nonce and the
  // clock's time.
  base::Result<node::platform::http::Response> Do(const base::Context& ctx,
                                                  const CentralClient::Call& call) const;

  CentralClient console_;
  node::net::NodeKeys keys_;
  std::function<base::WallTime()> now_;
};

// The client of device approval over NewCentralClient(builtin_url): the
// base URL from QUORLET_CENTRAL_URL or the build, the default HTTP client.
NodeAuthClient NewNodeAuthClient(std::string_view builtin_url, node::net::NodeKeys keys,
                                 std::function<base::WallTime()> now);

}  // namespace quorlet::cmd::console
