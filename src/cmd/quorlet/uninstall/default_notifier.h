// The self-removal notifier of the uninstall command: the central
// addresses of the state file, dialled over the host's network.
#pragma once

#include "node/platform/fs.h"
#include "node/uninstall/notifier.h"

namespace quorlet::cmd {

// "central_addrs" of /var/lib/quorlet/net/state.json read through fs; none
// when the file cannot be read or decoded.
node::uninstall::DefaultNotifier NewDefaultNotifier(node::platform::FS& fs);

}  // namespace quorlet::cmd
