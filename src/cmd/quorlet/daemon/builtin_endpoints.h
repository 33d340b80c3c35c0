// The central service and release host the executable is built for.
#pragma once

namespace quorlet::cmd {

// The relay endpoint of the network daemon; a central address from the
// state file that names only a host takes this scheme and path.
inline constexpr char kRelayURL[] = "wss://relay.quorlet.dev/v1/node";

// The latest-release endpoint of the release repository.
inline constexpr char kReleaseURL[] =
    "https://api.github.com/repos/quorlet/quorlet/releases/latest";

}  // namespace quorlet::cmd
