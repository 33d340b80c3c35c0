/*
 * Fills the record of host functions that the server commands run on, and holds the real
 * implementations behind several of them. NewNodeAuthDeps starts from system calls, the real
 * platform and the default paths; PlaceOnHost may then overwrite the members that depend on where
 * the host lies. Callers go through the record, so ChownServiceFile uses whichever lookup and
 * chown functions are in it at the time of the call.
 */
#include "cmd/quorlet/auth/node_deps.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "base/format.h"
#include "cmd/quorlet/auth/node_logout.h"
#include "node/exec/system_info.h"
#include "cmd/quorlet/host_platform.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/paths/resolve_under.h"

namespace quorlet::cmd {

namespace {

base::Result<std::string> RunningExecutable() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink adds no closing zero byte and gives no sign of a cut, so the returned length has to
    // decide. The buffer starts at 256 bytes and doubles: a 300-byte path fills 256, is read again
    // with 512 and fits. A path that still fills 65536 bytes is an error.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return base::Fail(base::Errorf("readlink /proc/self/exe: %w", base::Error::Errno(errno)));
    }
    // A result that fills the buffer may have been cut.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    if (buffer.size() >= 1 << 16) {
      return base::Fail(base::Error("readlink /proc/self/exe: path too long"));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

NodePaths DefaultNodePaths() {
  return NodePaths{.key = std::string(node::platform::kNodeKeyPath),
                   .state = std::string(node::platform::kNetStatePath),
                   .exec_trust = std::string(node::platform::kExecTrustPath),
                   .net_trust = std::string(node::platform::kNetTrustPath)};
}

NodePaths NodePathsUnder(std::string_view root) {
  NodePaths paths = DefaultNodePaths();
  for (std::string* path : {&paths.key, &paths.state, &paths.exec_trust, &paths.net_trust}) {
    *path = node::platform::ResolveUnder(root, *path);
  }
  return paths;
}

void PlaceOnHost(NodeDeps& deps, const CliEnv& host) {
  deps.paths = NodePathsUnder(host.root);
  // Keeps a reference to `host`, whereas the service account below is copied out of it here and
  // does not follow later changes.
  deps.platform = [&host](const base::Context&)
      -> base::Result<std::unique_ptr<node::platform::Platform>> { return NewHostPlatform(host); };
  // Without a fixed account the lookup already in the record stays in place.
  if (host.service_account) {
    deps.lookup_service_user = [ids = *host.service_account]() -> base::Result<ServiceUser> {
      return ServiceUser{ids.uid, ids.gid};
    };
  }
  deps.stop_services = [&host](const base::Context& ctx) {
    return NewHostPlatform(host)->StopUnits(ctx);
  };
  // The function made by NewNodeAuthDeps carries its own copy of the default state path, so it has
  // to be made again once deps.paths has changed.
  deps.notify = [state = deps.paths.state](const base::Context& ctx, std::string_view node_id) {
    return NotifySelfRemoveBestEffort(ctx, state, node_id);
  };
}

NodeDeps NewNodeAuthDeps(const console::NodeEnrollClient& client, const i18n::Catalog& catalog,
                         Writer& out, Writer& err_out, std::string console_url) {
  NodeDeps deps{
      .out = &out,
      .err_out = &err_out,
      .catalog = &catalog,
      .euid = [] { return static_cast<int>(::geteuid()); },
      .hostname = [] { return node::exec::DefaultSystemInfoProvider().Hostname(); },
      .exec_path = RunningExecutable,
      .platform =
          [](const base::Context&) -> base::Result<std::unique_ptr<node::platform::Platform>> {
        return node::platform::New();
      },
      .client = &client,
      .paths = DefaultNodePaths(),
      .lookup_service_user = DefaultServiceUser,
      .chown = [](const std::string& path, uid_t uid, gid_t gid) -> base::Status {
        if (::chown(path.c_str(), uid, gid) != 0) {
          return base::Fail(base::PathError("chown", path, errno));
        }
        return base::Ok();
      },
      .now = [] { return std::chrono::system_clock::now(); },
      .wait = CtxWait,
      .notify = nullptr,
      .stop_services = StopNodeServices,
      .console_url = std::move(console_url),
  };
  // Set once the record exists, because the state path is copied from the finished deps.paths.
  deps.notify = [state = deps.paths.state](const base::Context& ctx, std::string_view node_id) {
    return NotifySelfRemoveBestEffort(ctx, state, node_id);
  };
  return deps;
}

base::Status ChownServiceFile(const NodeDeps& deps, const std::string& path) {
  Q_ASSIGN_OR_RETURN(ServiceUser user, deps.lookup_service_user());
  return deps.chown(path, user.uid, user.gid);
}

base::Status CtxWait(const base::Context& ctx, base::Duration d) {
  const auto start = std::chrono::steady_clock::now();
  pollfd wake{.fd = ctx.WakeFd(), .events = POLLIN, .revents = 0};
  // Timeouts, wake-ups and signals (EINTR) all lead back to the top, where the context is checked
  // before the time: an ended context wins even over a wait of zero.
  for (;;) {
    Q_TRY(ctx.Err());
    // Measuring what has elapsed avoids adding d to the start time, which would overflow for
    // Duration::max().
    const base::Duration elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= d) return base::Ok();
    const base::Duration left = d - elapsed;
    // ppoll takes whole seconds and the remaining nanoseconds apart: 1.5 s left becomes 1 and
    // 500000000.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{.tv_sec = static_cast<time_t>(secs.count()),
                           .tv_nsec = static_cast<long>((left - secs).count())};
    // The background context has no descriptor (-1), which ppoll skips.
    if (::ppoll(&wake, 1, &timeout, nullptr) < 0 && errno != EINTR) {
      return base::Fail(base::Errorf("wait: %w", base::Error::Errno(errno)));
    }
  }
}

}  // namespace quorlet::cmd
