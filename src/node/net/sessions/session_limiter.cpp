#include "node/net/sessions/session_limiter.h"

#include <atomic>

namespace quorlet::node::net {
namespace {

int Count(const std::map<std::string, int>& counts, const std::string& key) {
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

void Decrement(std::map<std::string, int>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end()) return;
  if (--it->second < 1) counts.erase(it);
}

}  // namespace

std::shared_ptr<SessionLimiter> NewSessionLimiter(int per_node, int per_account) {
  return std::shared_ptr<SessionLimiter>(new SessionLimiter(per_node, per_account));
}

base::Result<ReleaseFunc> SessionLimiter::Acquire(const std::string& node,
                                                  const std::string& account) {
  std::lock_guard lock(mu_);
  if (Count(nodes_, node) >= per_node_) return base::Fail(kErrNodeSessionLimit);
  if (Count(accounts_, account) >= per_account_) return base::Fail(kErrAccountSessionLimit);
  ++nodes_[node];
  ++accounts_[account];
  auto used = std::make_shared<std::atomic<bool>>(false);
  return ReleaseFunc([self = shared_from_this(), node, account, used] {
    if (!used->exchange(true)) self->Release(node, account);
  });
}

void SessionLimiter::Release(const std::string& node, const std::string& account) {
  std::lock_guard lock(mu_);
  Decrement(nodes_, node);
  Decrement(accounts_, account);
}

}  // namespace quorlet::node::net
