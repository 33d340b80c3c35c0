#include "cmd/quorlet/daemon/exec_daemon.h"

#include <malloc.h>

#include "base/format.h"
#include "base/log.h"
#include "cmd/quorlet/clocks.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "node/exec/metrics_backend.h"
#include "node/exec/trust_copy.h"
#include "node/ipc/runtime_dir.h"
#include "node/ipc/server.h"
#include "node/net/node_keys.h"
#include "node/term/os_accounts.h"
#include "node/term/policy.h"

namespace quorlet::cmd {

namespace {

// The daemon is the one writer of its stores: what a crash left of a
// replacement goes before anything is read.
base::Result<std::unique_ptr<node::audit::Files>> OpenStore(const base::Context& ctx,
                                                            const std::string& dir) {
  auto files = node::audit::OpenFiles(dir);
  if (!files) return base::Fail(base::Errorf("daemon exec: open %s: %w", dir, files.error()));
  if (auto removed = (*files)->RemoveLeftovers(ctx); !removed) {
    return base::Fail(base::Errorf("daemon exec: open %s: %w", dir, removed.error()));
  }
  return files;
}

// The allocator set up for a process that runs for years. Blocks of
// 128 KiB and more always come from the system and go back to it when
// freed: by default the first such block freed (a compression's workspace,
// a day file read whole) raises the threshold to its size, so that later
// ones stay in an arena, which gives back its free top only past twice
// that. And one arena for all threads: each arena keeps free space of its
// own beside the trust chain's copies, and the daemon's threads mostly
// wait.
void SetUpAllocator() {
  (void)::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  (void)::mallopt(M_ARENA_MAX, 1);
}

// Steps after the daemon is open: the socket server for the service
// account, the runtime directory, the socket, and serving it.
base::Status ServeSocket(const base::Context& ctx, ExecDaemon& daemon, const ServiceUser& user,
                         trust::Clock& clock, const DaemonPaths& paths) {
  auto server = node::ipc::New({.net_uid = user.uid, .backend = &daemon.Service(), .clock = &clock});
  if (!server) return base::Fail(base::Errorf("daemon exec: ipc server: %w", server.error()));
  const int gid = static_cast<int>(user.gid);
  if (auto prepared = node::ipc::internal::PrepareRuntimeDirectoryAt(paths.runtime_dir, gid);
      !prepared) {
    return base::Fail(base::Errorf("daemon exec: %s: %w", paths.runtime_dir, prepared.error()));
  }
  auto listener = node::ipc::internal::ListenAt(paths.runtime_dir, gid);
  if (!listener) {
    return base::Fail(base::Errorf("daemon exec: listen %s: %w", paths.socket, listener.error()));
  }
  if (auto served = (*server)->Serve(ctx, listener->get()); !served) {
    return base::Fail(base::Errorf("daemon exec: serve: %w", served.error()));
  }
  return base::Ok();
}

}  // namespace

void ExecDaemon::Close() {
  if (service_) {
    // Never cancelled: every terminal gets to end and leave its record.
    (void)service_->StopTerminals(base::Context());
    service_.reset();
  }
  closers_.Run();
}

base::Result<std::unique_ptr<ExecDaemon>> OpenExecDaemon(const base::Context& ctx,
                                                         trust::Clock& clock,
                                                         node::exec::TerminalConfig terminal,
                                                         const DaemonPaths& paths,
                                                         const base::Logger& logger) {
  SetUpAllocator();
  if (auto parent = EnsureStateParent(paths.exec_dir); !parent) {
    return base::Fail(base::Errorf("daemon exec: state dir: %w", parent.error()));
  }
  auto daemon = std::make_unique<ExecDaemon>();
  Q_ASSIGN_OR_RETURN(daemon->exec_files_, OpenStore(ctx, paths.exec_dir));
  daemon->closers_.Add([files = daemon->exec_files_.get()] { (void)files->Close(); });

  // From here on a failure closes what is open, as the daemon goes away.
  auto genesis = node::exec::PinnedGenesis(ctx, *daemon->exec_files_);
  if (!genesis) {
    return base::Fail(base::Errorf("daemon exec: no enrolled trust copy (run `%s auth login`): %w",
                                   "quorlet", genesis.error()));
  }
  Q_ASSIGN_OR_RETURN(std::string workspace, PinnedWorkspace(ctx, *daemon->exec_files_));
  auto keys = node::net::LoadNodeKeys(paths.node_key);
  if (!keys) return base::Fail(base::Errorf("daemon exec: node key: %w", keys.error()));

  Q_ASSIGN_OR_RETURN(daemon->audit_files_, OpenStore(ctx, paths.audit_dir));
  daemon->closers_.Add([files = daemon->audit_files_.get()] { (void)files->Close(); });
  // Its warnings (a clock behind the log) go where the daemon logs.
  auto log = node::audit::Log::New(ctx, daemon->audit_files_.get(), &clock, logger);
  if (!log) return base::Fail(base::Errorf("daemon exec: audit log: %w", log.error()));
  daemon->audit_log_ = std::move(*log);

  // Its one warning (an expired day file it cannot delete) goes there too.
  auto metrics = node::metrics::New({.dir = paths.metrics_dir, .clock = &clock, .logger = logger});
  if (!metrics) return base::Fail(base::Errorf("daemon exec: metrics: %w", metrics.error()));
  daemon->metrics_ = std::move(*metrics);
  daemon->closers_.Add([metrics = daemon->metrics_.get()] { (void)metrics->Close(); });

  auto service = node::exec::New(
      ctx, {
               .workspace = std::move(workspace),
               .node = keys->node_id,
               .genesis_hash = *genesis,
               .clock = &clock,
               .files = daemon->exec_files_.get(),
               .audit = daemon->audit_log_.get(),
               .users = std::make_shared<node::term::AccountsPolicy>(
                   std::make_shared<node::term::OSAccounts>()),
               .terminal = std::move(terminal),
               .metrics = std::make_shared<node::exec::MetricsServiceBackend>(*daemon->metrics_),
           });
  if (!service) return base::Fail(base::Errorf("daemon exec: start service: %w", service.error()));
  daemon->service_ = std::move(*service);
  return daemon;
}

base::Status RunExecDaemon(const base::Context& ctx, const DaemonPaths& paths,
                           const base::Logger& logger,
                           const std::optional<ServiceUser>& fixed_account) {
  auto user = fixed_account ? base::Result<ServiceUser>(*fixed_account) : DefaultServiceUser();
  if (!user) return base::Fail(base::Errorf("daemon exec: %w", user.error()));
  auto terminal = node::exec::SystemTerminalConfig();
  if (!terminal) return base::Fail(base::Errorf("daemon exec: terminal config: %w", terminal.error()));
  NodeClock clock = SystemNodeClock();
  // A signal during start-up ends the daemon cleanly once it serves, not
  // as a failed start-up step.
  Q_ASSIGN_OR_RETURN(
      std::unique_ptr<ExecDaemon> daemon,
      OpenExecDaemon(base::WithoutCancel(ctx), clock, std::move(*terminal), paths, logger));
  return ServeSocket(ctx, *daemon, *user, clock, paths);
}

}  // namespace quorlet::cmd
