// `quorlet daemon net`: the network daemon put together from the node key,
// the state file and the replayed net trust copy, keeping the node
// connected to the relay until its context ends.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "cmd/quorlet/builtin_endpoints.h"
#include "cmd/quorlet/daemon_paths.h"
#include "node/net/ipc_client.h"
#include "node/net/relay/relay_client.h"
#include "node/net/relay/trust_applier.h"
#include "node/net/relay/version_checker.h"
#include "noisex/interfaces.h"
#include "trust/chain.h"
#include "trust/clock.h"

namespace quorlet::cmd {

// Replays the net trust copy at `path`: it must end with a line end and
// every line must be accepted in order; a fork stops the replay too.
base::Result<std::unique_ptr<trust::Chain>> LoadNetTrust(const std::string& path,
                                                         const std::string& workspace,
                                                         trust::Clock* clock);

// The relay client and what it works with, which outlives it.
struct NetClient {
  NetClient() = default;
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;

  std::unique_ptr<trust::Chain> chain;
  std::unique_ptr<noisex::TrustReaderOf<trust::Chain>> trust_reader;
  std::unique_ptr<node::net::ChainApplier> trust_copy;
  std::unique_ptr<node::net::IPCClient> exec_client;
  std::unique_ptr<node::net::VersionChecker> version_checker;
  std::unique_ptr<node::net::Client> client;  // declared last: destroyed first
};

// The node key, the state file and the replayed trust copy, then the relay
// client over them, dialling and checking releases at `endpoints`; the
// clock must outlive the result.
base::Result<std::unique_ptr<NetClient>> OpenNetClient(trust::Clock& clock,
                                                       const base::Logger& logger,
                                                       const DaemonPaths& paths,
                                                       const Endpoints& endpoints);

// Runs the network daemon, logging to `logger`, until ctx ends (no error)
// or the relay refuses the node for good.
base::Status RunNetDaemon(const base::Context& ctx, const DaemonPaths& paths,
                          const Endpoints& endpoints, const base::Logger& logger);

}  // namespace quorlet::cmd
