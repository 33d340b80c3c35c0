// The network daemon's client of the exec socket. Trust application and
// sync are one-shot requests, each on its own connection; Sessions() opens
// one connection per device session. Reply codes come back as the trust
// chain's or the session layer's codes, or as RemoteError.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fd.h"
#include "node/net/exec_client.h"
#include "node/net/ipc_session.h"

namespace quorlet::node::net {

inline const base::Error kErrEmptyEntries{"net: empty entries for trust.apply"};
inline const base::Error kErrRequestTooLarge{"net: request payload exceeds limit"};
inline const base::Error kErrInvalidResponseSize{"net: invalid ipc response size"};
inline const base::Error kErrResponseNotMap{"net: response is not a cbor map"};
inline const base::Error kErrMissingHead{"net: missing head in trust.apply response"};

// A one-shot request's dial, write and read, unless the caller's context
// ends sooner.
inline constexpr auto kOneShotTimeout = std::chrono::seconds(10);

using Dialer = std::function<base::Result<base::UniqueFd>(const base::Context& ctx)>;

class IPCClient final : public ExecClient {
 public:
  explicit IPCClient(std::string socket_path);

  // A request too large for one message fails without writing anything,
  // with an error that also carries RemoteError "ipc_size", so a caller
  // can split the entries.
  base::Result<std::string> ApplyTrust(const base::Context& ctx,
                                       const std::vector<base::Bytes>& entries) override;
  base::Status Sync(const base::Context& ctx, base::WallTime last_sync) override;

  ExecSessions& Sessions() { return sessions_; }
  void SetDialer(Dialer dialer);
  Dialer CurrentDialer() const;

 private:
  base::Result<wire::Map> RoundTrip(const base::Context& ctx, const std::string& kind,
                                    wire::Map payload);

  mutable std::mutex mu_;
  const std::string socket_path_;
  Dialer dialer_;  // guarded by mu_; dialling runs outside it
  std::atomic<uint64_t> next_id_{0};
  IPCSessions sessions_{this};
};

// A client dialling a unix stream socket at socket_path.
std::unique_ptr<IPCClient> NewIPCClient(std::string socket_path);

}  // namespace quorlet::node::net
