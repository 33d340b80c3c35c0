// The hosts the executable talks to and the key its releases are signed
// with. The shipped executable takes the ones it was built for; the test
// build puts loopback addresses and a test key in their place.
#pragma once

#include <string>

namespace quorlet::cmd {

struct Endpoints {
  // The relay endpoint of the network daemon; a central address from the
  // state file that names only a host takes this scheme and path.
  std::string relay_url;
  // The console: its API's base URL, and the host of the console pages
  // the command line links to.
  std::string console_url;
  // The latest-release endpoint of the release repository.
  std::string release_url;
  // The minisign public key of the releases, one base64 line; empty when
  // the build has none, which refuses every update.
  std::string release_key;
};

// The build settings QUORLET_RELAY_URL, QUORLET_CONSOLE_URL,
// QUORLET_RELEASE_URL and QUORLET_RELEASE_KEY.
Endpoints BuiltinEndpoints();

}  // namespace quorlet::cmd
