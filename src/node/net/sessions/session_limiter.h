// Counts the device sessions of each node and each account, pending and
// open together, and refuses one more beyond either limit.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"

namespace quorlet::node::net {

inline const base::Error kErrNodeSessionLimit{"net: node session limit reached"};
inline const base::Error kErrAccountSessionLimit{"net: account session limit reached"};

inline constexpr int kDefaultSessionsPerNode = 16;
inline constexpr int kDefaultSessionsPerAccount = 32;

// Gives a slot back; it may be called from any thread, and only its first
// call counts.
using ReleaseFunc = std::function<void()>;

class SessionLimiter : public std::enable_shared_from_this<SessionLimiter> {
 public:
  SessionLimiter(const SessionLimiter&) = delete;
  SessionLimiter& operator=(const SessionLimiter&) = delete;

  // A slot for one session of node in account. The release keeps the
  // limiter alive.
  base::Result<ReleaseFunc> Acquire(const std::string& node, const std::string& account);

 private:
  SessionLimiter(int per_node, int per_account) : per_node_(per_node), per_account_(per_account) {}
  friend std::shared_ptr<SessionLimiter> NewSessionLimiter(int per_node, int per_account);

  void Release(const std::string& node, const std::string& account);

  std::mutex mu_;
  const int per_node_;
  const int per_account_;
  std::map<std::string, int> nodes_;     // guarded by mu_; live counts
  std::map<std::string, int> accounts_;  // guarded by mu_; live counts
};

std::shared_ptr<SessionLimiter> NewSessionLimiter(int per_node, int per_account);

}  // namespace quorlet::node::net
