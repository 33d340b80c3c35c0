// `status`: the node's registration and health, read from the daemons'
// files.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "cmd/quorlet/cli_env.h"

namespace quorlet::cmd {

// Within this much of its expiry a node key is shown with a warning.
inline constexpr auto kKeyWarningWindow = std::chrono::days(14);

struct KeyExpiry {
  std::string text;
  bool expired = false;
};

// The display text of a key expiry (RFC 3339) at `now`: the time, the time
// with a warning within kKeyWarningWindow, or the time marked expired once
// reached. A text that is no time shows as unknown.
KeyExpiry FormatKeyExpiry(const CliEnv& env, std::string_view expiry, base::WallTime now);

}  // namespace quorlet::cmd
