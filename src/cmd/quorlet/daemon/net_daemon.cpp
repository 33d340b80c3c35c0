/*
 * Loads the node key, the state file and the trust copy in that order, refuses a set that does not
 * belong together, and builds the relay client over them. OpenNetClient fills one NetClient step
 * by step, because the client receives plain pointers to the members made before it. RunNetDaemon
 * holds the clock and that NetClient for the whole run and turns the way it ended into a status.
 */
#include "cmd/quorlet/daemon/net_daemon.h"

#include "base/format.h"
#include "cmd/quorlet/clocks.h"
#include "node/net/node_keys.h"
#include "node/net/state.h"
#include "node/update/latest_tag.h"

namespace quorlet::cmd {

namespace {

// The release lookup as the relay client's version checker.
class LatestTagChecker final : public node::net::VersionChecker {
 public:
  explicit LatestTagChecker(node::update::LatestTag latest) : latest_(std::move(latest)) {}
  base::Result<std::string> Check(const base::Context& ctx) override { return latest_.Check(ctx); }

 private:
  node::update::LatestTag latest_;
};

}  // namespace

base::Result<std::unique_ptr<NetClient>> OpenNetClient(trust::Clock& clock,
                                                       const base::Logger& logger,
                                                       const DaemonPaths& paths,
                                                       const Endpoints& endpoints) {
  auto keys = node::net::LoadNodeKeys(paths.node_key);
  if (!keys) return base::Fail(base::Errorf("daemon net: node key: %w", keys.error()));
  auto state = node::net::LoadState(paths.net_state);
  if (!state) {
    return base::Fail(base::Errorf("daemon net: not enrolled (run `%s auth login`): %w",
                                   "quorlet", state.error()));
  }
  // The workspace is copied into the replay and the client below, so an empty one stops here,
  // before the trust copy is read.
  if (state->node_id != keys->node_id || state->workspace.empty()) {
    return base::Fail(base::Error("daemon net: state does not belong to this node key"));
  }

  auto net = std::make_unique<NetClient>();
  Q_ASSIGN_OR_RETURN(net->chain, LoadNetTrust(paths.net_trust, state->workspace, &clock));
  const trust::State snapshot = net->chain->Snapshot();
  // A negative seq marks a chain without entries. Past this check the cast to uint64_t below
  // cannot wrap, as -1 would to the largest value.
  if (snapshot.seq < 0) return base::Fail(base::Error("daemon net: trust copy is empty"));

  net->trust_reader = std::make_unique<noisex::TrustReaderOf<trust::Chain>>(*net->chain);
  net->trust_copy = std::make_unique<node::net::ChainApplier>(*net->chain);
  net->exec_client = node::net::NewIPCClient(paths.socket);
  net->version_checker =
      std::make_unique<LatestTagChecker>(node::update::NewLatestTag(endpoints.release_url));

  // The keys move into shared ownership, so `keys` is spent after this call. The pointers taken
  // with get() stay good when `net` is returned, since moving the unique_ptr leaves the objects
  // where they are.
  auto client = node::net::New({
      .relay_url = endpoints.relay_url,
      .central_addrs = state->central_addrs,
      .node_keys = std::make_shared<const node::net::NodeKeys>(std::move(*keys)),
      .workspace = state->workspace,
      .exec_client = net->exec_client.get(),
      .clock = &clock,
      .state_path = paths.net_state,
      .initial_head = snapshot.head,
      .initial_seq = static_cast<uint64_t>(snapshot.seq),
      .version_checker = net->version_checker.get(),
      .logger = logger,
      .sessions = node::net::SessionConfig{.trust = net->trust_reader.get(),
                                           .exec = &net->exec_client->Sessions(),
                                           .logger = logger},
      .trust_copy = net->trust_copy.get(),
  });
  if (!client) return base::Fail(base::Errorf("daemon net: %w", client.error()));
  net->client = std::move(*client);
  return net;
}

base::Status RunNetDaemon(const base::Context& ctx, const DaemonPaths& paths,
                          const Endpoints& endpoints, const base::Logger& logger) {
  // Declared before `net`, so it is destroyed after the chain and client that were given its
  // address.
  NodeClock clock = SystemNodeClock();
  Q_ASSIGN_OR_RETURN(std::unique_ptr<NetClient> net, OpenNetClient(clock, logger, paths, endpoints));
  // A kCanceled error counts as a normal end only if ctx itself is done; with ctx still live it is
  // reported as a failure.
  base::Status run = net->client->Run(ctx);
  // Cancellation is how a signal ends the daemon.
  if (run || (ctx.Done() && base::Is(run.error(), base::kCanceled))) return base::Ok();
  return base::Fail(base::Errorf("daemon net: %w", run.error()));
}

}  // namespace quorlet::cmd
