/*
 * Deregisters a server: it checks for root, reads the node ID, sends the notice, stops the
 * services and only then deletes the state file and the key. A failed notice is reported and
 * passed over, while a failed read, stop or delete ends the run with an error.
 */
#include "cmd/quorlet/auth/node_logout.h"

#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "cmd/quorlet/auth/node_state.h"
#include "node/platform/platform.h"
#include "node/uninstall/notifier.h"
#include "node/uninstall/tcp_dial.h"

namespace quorlet::cmd {

HandlerResult RunNodeLogout(const base::Context& ctx, const NodeDeps& deps) {
  if (deps.euid() != 0) {
    deps.Say(*deps.err_out, "cli.nodeauth.root_required",
             base::Format("sudo %s auth logout", "quorlet"));
    return {kExitUsage, std::nullopt};
  }
  auto node_id = NodeIDFromState(deps.paths.state);
  if (!node_id) return {kExitFailure, node_id.error()};
  // No state file and a state file without a node ID both arrive here as an empty string, and both
  // count as success.
  if (node_id->empty()) {
    deps.Say(*deps.out, "cli.nodeauth.not_registered");
    return {};
  }
  // The notice has to precede the deletions, because NotifySelfRemoveBestEffort takes the central
  // addresses from the state file.
  if (auto notified = deps.notify(ctx, *node_id); !notified) {
    deps.Say(*deps.err_out, "cli.nodeauth.logout_notify_failed", notified.error());
  }
  // Nothing is deleted while the services may still run.
  if (auto stopped = deps.stop_services(ctx); !stopped) {
    return {kExitFailure, base::Errorf("stop node services: %w", stopped.error())};
  }
  // If the state file cannot be deleted, the key is left too, so a repeated run still finds the
  // node ID.
  for (const std::string* path : {&deps.paths.state, &deps.paths.key}) {
    if (auto removed = RemoveFile(*path); !removed) return {kExitFailure, removed.error()};
  }
  deps.Say(*deps.out, "cli.nodeauth.logout_done");
  return {};
}

base::Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return base::Ok();
  // Copied at once, since later library calls may overwrite errno.
  const int err = errno;
  if (err == ENOENT) return base::Ok();
  return base::Fail(base::Errorf("delete %s: %w", path, base::Error::Errno(err)));
}

base::Status NotifySelfRemoveBestEffort(const base::Context& ctx, const std::string& state_path,
                                        std::string_view node_id) {
  node::uninstall::DefaultNotifier notifier;
  // A load error is dropped here: the notifier then simply has no addresses.
  if (auto loaded = LoadNodeState(state_path); loaded && loaded->found) {
    notifier.addrs = loaded->state.central_addrs;
  }
  notifier.dial = node::uninstall::DialTCP;
  return notifier.NotifySelfRemove(ctx, node_id);
}

base::Status StopNodeServices(const base::Context& ctx) {
  return node::platform::New()->StopUnits(ctx);
}

}  // namespace quorlet::cmd
