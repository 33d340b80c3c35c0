/*
 * Builds a relay client from its configuration and keeps it connected. New checks the required
 * fields, fills in defaults, constructs the client, restores its state and starts the sessions; a
 * missing field or a session failure yields an error instead of a client. Run then repeats one
 * cycle: pick an address, connect and serve, wait for the backoff delay. It ends when the context
 * does, on a terminal refusal by the relay, or when a configured sleep fails.
 */
#include "node/net/relay/relay_client.h"

#include <utility>

#include "base/format.h"
#include "node/net/relay/relay_errors.h"
#include "node/net/ws/websocket_dialer.h"
#include "version/version.h"

namespace quorlet::node::net {
namespace {

constexpr base::Duration kDefaultStatusInterval = std::chrono::seconds(60);
constexpr base::Duration kDefaultVersionCheckInterval = std::chrono::hours(24);

// Zero and negative intervals both count as unset. The constructor dereferences the clock, so this
// has to run before it.
Config WithDefaults(Config cfg) {
  if (cfg.clock == nullptr) cfg.clock = &base::SystemClock();
  if (!cfg.backoff) cfg.backoff = NewBackoff();
  if (cfg.status_interval <= base::Duration::zero()) cfg.status_interval = kDefaultStatusInterval;
  if (cfg.version.empty()) cfg.version = std::string(version::ReleaseVersion());
  if (cfg.version_check_interval <= base::Duration::zero()) {
    cfg.version_check_interval = kDefaultVersionCheckInterval;
  }
  if (!cfg.dialer) {
    cfg.dialer = [](const base::Context& ctx, const std::string& address) {
      return DialWebSocket(ctx, address);
    };
  }
  return cfg;
}

}  // namespace

base::Result<std::unique_ptr<Client>> New(Config config) {
  if (config.relay_url.empty()) return base::Fail(base::Error("net: missing RelayURL"));
  if (!config.node_keys) return base::Fail(base::Error("net: missing NodeKeys"));
  if (config.exec_client == nullptr) return base::Fail(base::Error("net: missing ExecClient"));
  auto client = std::unique_ptr<Client>(new Client(WithDefaults(std::move(config))));
  client->RestoreState();
  Q_TRY(client->StartSessions());
  return client;
}

// The later initialisers read cfg_ rather than the moved-from parameter, so the class must declare
// cfg_ before the members built from it. The key and exec pointers are dereferenced without a
// check because New has already refused null ones.
Client::Client(Config cfg)
    : cfg_(std::move(cfg)),
      keys_(cfg_.node_keys),
      exec_(*cfg_.exec_client),
      clock_(*cfg_.clock),
      backoff_(cfg_.backoff),
      status_(NewStatus(cfg_.version)),
      central_addrs_(cfg_.central_addrs),
      trust_(TrustSyncConfig{
          .status = status_.get(),
          .exec = &exec_,
          .trust_copy = cfg_.trust_copy,
          .trust_changed =
              [this](const base::Context& ctx) {
                // sessions_ is empty until StartSessions succeeds, and stays empty when no
                // sessions are configured.
                if (sessions_) sessions_->TrustChanged(ctx);
              },
          .save_state = [this] { SaveState(); },
      }) {
  status_->SetHead(cfg_.initial_seq, cfg_.initial_head);
}

base::Status Client::StartSessions() {
  if (!cfg_.sessions) return base::Ok();
  // Works on a copy and fills only the gaps, so values set by the caller win and cfg_ stays
  // unchanged. The callbacks added below capture this, so the client must outlive their use.
  SessionConfig sc = *cfg_.sessions;
  if (sc.node.empty()) sc.node = keys_->node_id;
  if (sc.account.empty()) sc.account = cfg_.workspace;
  if (sc.clock == nullptr) sc.clock = &clock_;
  if (!sc.status) sc.status = [this] { return HandshakeStatus(); };
  if (!sc.push_trust) {
    sc.push_trust = [this](const base::Context& ctx, const std::vector<base::Bytes>& entries) {
      base::Result<std::string> head = trust_.ApplyTrust(ctx, entries);
      // The new head is dropped; the session side learns only whether the entries were applied.
      return head ? base::Ok() : base::Status(base::Fail(head.error()));
    };
  }
  const crypto::X25519Key no_key{};
  if (sc.static_key.Public() == no_key) {
    base::Result<noisex::KeyPair> imported = noisex::ImportKey(keys_->nxk);
    if (!imported) {
      return base::Fail(base::Errorf("net: import node static key: %w", imported.error()));
    }
    sc.static_key = std::move(*imported);
  }
  Q_ASSIGN_OR_RETURN(sessions_, NewSessionManager(std::move(sc)));
  return base::Ok();
}

base::Status Client::Run(const base::Context& ctx) {
  while (!ctx.Done()) {
    const std::string address = PickAddress();
    const base::Error err = ConnectAndServe(ctx, address);
    // A context that ended during the attempt is a normal stop: nothing is logged and no backoff
    // delay is used up.
    if (ctx.Done()) break;
    LogConnectionEnd(ctx, address, err);
    // Other errors, including refusals that are not terminal, lead to another attempt.
    if (std::optional<AuthError> refusal = AuthError::Find(err); refusal && refusal->terminal) {
      return base::Fail(err);
    }
    const base::Duration delay = backoff_->NextDelay();
    if (cfg_.sleep) {
      // An error from the configured sleep ends Run. The result of the built-in sleep can be
      // ignored, because the loop condition checks the context again.
      Q_TRY(cfg_.sleep(ctx, delay));
    } else {
      (void)base::Sleep(ctx, clock_, delay);
    }
  }
  return ctx.Err();
}

net::HandshakeStatus Client::HandshakeStatus() const {
  const TrustPosition head = status_->Head();
  const StatusSnapshot snapshot = status_->Snapshot(clock_);
  return net::HandshakeStatus{
      .trust_seq = head.seq,
      .trust_head = head.head,
      .restricted = snapshot.restricted,
      .forked = snapshot.forked,
      .version = snapshot.version,
      .latest_version = status_->LatestVersion(),
  };
}

}  // namespace quorlet::node::net
