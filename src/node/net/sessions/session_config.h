// What the device-session manager is built from; the relay client fills it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "node/net/exec_client.h"
#include "node/net/sessions/handshake_status.h"
#include "node/net/sessions/session_limiter.h"
#include "node/net/sessions/throttle.h"
#include "noisex/interfaces.h"
#include "noisex/key_pair.h"

namespace quorlet::node::net {

using SessionID = std::array<uint8_t, 16>;

// Hands one frame to the relay connection.
using FrameSender = std::function<base::Status(const base::Context& ctx, base::ByteView frame)>;
// Applies trust lines a device pushed.
using PushTrustFunc =
    std::function<base::Status(const base::Context& ctx, const std::vector<base::Bytes>& entries)>;

inline constexpr auto kDefaultOpenTTL = std::chrono::seconds(60);

struct SessionConfig {
  std::string node;  // required
  std::string account;
  noisex::KeyPair static_key;               // the node's X25519 key; its public half must be set
  noisex::TrustReader* trust = nullptr;     // required
  ExecSessions* exec = nullptr;             // required
  std::function<HandshakeStatus()> status;  // required
  std::shared_ptr<SessionLimiter> limiter;  // 16 per node, 32 per account when unset
  std::optional<base::Logger> logger;       // standard error when unset
  base::Clock* clock = nullptr;             // required
  PushTrustFunc push_trust;                 // unset: pushes fail "trust_state"
  base::Duration open_ttl = base::Duration::zero();  // 60 s when zero or less
  int64_t bytes_per_second = 0;                      // 10,000,000 when zero or less
  WaitFunc wait;                                     // the throttle's; sleeps on clock when unset
};

}  // namespace quorlet::node::net
