// What the server commands (enrolment, registration status and
// deregistration) touch of the host, each seam a member so the commands
// can run without root, network or systemd.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/auth/say.h"
#include "cmd/quorlet/cli_env.h"
#include "cmd/quorlet/console/central_client.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "cmd/quorlet/writer.h"
#include "i18n/i18n.h"
#include "node/platform/platform.h"

namespace quorlet::cmd {

struct NodePaths {
  std::string key;
  std::string state;
  std::string exec_trust;
  std::string net_trust;
};

// node.key, net/state.json and both trust copies at their host paths.
NodePaths DefaultNodePaths();

// The same paths placed under `root` (the real ones for "").
NodePaths NodePathsUnder(std::string_view root);

struct NodeDeps {
  Writer* out = nullptr;
  Writer* err_out = nullptr;
  const i18n::Catalog* catalog = nullptr;
  std::function<int()> euid;
  std::function<base::Result<std::string>()> hostname;
  // The path of the running executable.
  std::function<base::Result<std::string>()> exec_path;
  std::function<base::Result<std::unique_ptr<node::platform::Platform>>(const base::Context&)>
      platform;
  const console::NodeEnrollClient* client = nullptr;
  NodePaths paths;
  std::function<base::Result<ServiceUser>()> lookup_service_user;
  std::function<base::Status(const std::string& path, uid_t uid, gid_t gid)> chown;
  std::function<base::WallTime()> now;
  // Ends early with the context's error when the context ends first.
  std::function<base::Status(const base::Context&, base::Duration)> wait;
  std::function<base::Status(const base::Context&, std::string_view node_id)> notify;
  std::function<base::Status(const base::Context&)> stop_services;
  // The console the operator is sent to once enrolled, https://host; it
  // stays the build's console when QUORLET_CENTRAL_URL moves the calls.
  std::string console_url;

  template <class... Args>
  std::string Text(std::string_view key, const Args&... args) const {
    return cmd::Text(*catalog, key, args...);
  }
  template <class... Args>
  base::Status Say(Writer& to, std::string_view key, const Args&... args) const {
    return cmd::Say(to, *catalog, key, args...);
  }
};

// The host's own seams over the console client, the catalogue and the two
// writers, which must outlive the record; `console_url` is the build's.
NodeDeps NewNodeAuthDeps(const console::NodeEnrollClient& client, const i18n::Catalog& catalog,
                         Writer& out, Writer& err_out, std::string console_url);

// Moves the record onto the host of `host`, which a test places under a
// root of its own: the node's paths under that root, the platform over its
// runner and file system, the service account it fixes, and the stopping
// of the units and the self-removal notice on that host. `host` must
// outlive the record.
void PlaceOnHost(NodeDeps& deps, const CliEnv& host);

// Gives the file to the service account, by path: only for files in
// directories the service account cannot change.
base::Status ChownServiceFile(const NodeDeps& deps, const std::string& path);

// Waits for d; returns the context's error at once when it ends first. It
// polls the context's wake-up descriptor, so no timer thread is started.
base::Status CtxWait(const base::Context& ctx, base::Duration d);

}  // namespace quorlet::cmd
