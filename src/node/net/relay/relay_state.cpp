// What the relay client keeps in state.json between runs.
#include <mutex>

#include "base/time.h"
#include "node/net/relay/relay_client.h"
#include "node/net/state.h"

namespace quorlet::node::net {

// Only a file of this node and workspace counts; a missing, unreadable or
// foreign one is ignored. The last sync and the connection are never
// restored, so the node starts restricted and disconnected.
void Client::RestoreState() {
  if (cfg_.state_path.empty()) return;
  base::Result<State> state = LoadState(cfg_.state_path);
  if (!state || state->node_id != keys_->node_id || state->workspace != cfg_.workspace) return;
  if (state->clock_skew_known) status_->SetClockSkew(state->clock_skew_ms);
  status_->SetForked(state->forked);
  std::lock_guard lock(mu_);
  latest_version_ = state->latest_version;
  key_expired_ = state->key_expired;
  node_name_ = state->node_name;
  key_expires_at_ = state->key_expires_at;
  trust_seq_ = state->trust_seq;
  trust_head_ = state->trust_head;
}

void Client::SaveState() {
  if (cfg_.state_path.empty()) return;
  std::lock_guard save_lock(save_mu_);
  State s;
  {
    std::lock_guard lock(mu_);
    s.central_addrs = central_addrs_;
    s.connected = connected_;
    s.key_expired = key_expired_;
    s.latest_version = latest_version_;
    s.node_name = node_name_;
    s.key_expires_at = key_expires_at_;
    s.trust_seq = trust_seq_;
    s.trust_head = trust_head_;
  }
  const std::optional<base::WallTime> last_sync = status_->LastSync();
  TrustPosition head = status_->Head();
  const StatusSnapshot snapshot = status_->Snapshot(clock_);
  s.node_id = keys_->node_id;
  s.workspace = cfg_.workspace;
  s.last_sync = last_sync ? base::FormatRFC3339Seconds(*last_sync) : "";
  s.connection_known = true;
  s.clock_skew_ms = snapshot.clock_skew_ms;
  s.clock_skew_known = true;
  s.forked = snapshot.forked;
  if (!head.head.empty()) {
    s.trust_seq = head.seq;
    s.trust_head = std::move(head.head);
  }
  (void)net::SaveState(cfg_.state_path, s);
}

}  // namespace quorlet::node::net
