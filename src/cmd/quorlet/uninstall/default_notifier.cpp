/*
 * Assembles the notifier from two parts: the addresses decoded from the size-limited state file,
 * and the TCP dial function.
 */
#include "cmd/quorlet/uninstall/default_notifier.h"

#include "node/net/state.h"
#include "node/platform/paths/host_paths.h"
#include "node/uninstall/tcp_dial.h"

namespace quorlet::cmd {

node::uninstall::DefaultNotifier NewDefaultNotifier(node::platform::FS& fs) {
  node::uninstall::DefaultNotifier notifier;
  // A failed read or parse leaves addrs as constructed, so the caller gets a usable notifier
  // either way.
  if (auto text = fs.ReadRegularFile(std::string(node::platform::kNetStatePath),
                                     node::net::kMaxStateFileBytes)) {
    if (auto state = node::net::ParseState(*text)) notifier.addrs = std::move(state->central_addrs);
  }
  notifier.dial = node::uninstall::DialTCP;
  return notifier;
}

}  // namespace quorlet::cmd
