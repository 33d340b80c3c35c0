// `quorlet daemon exec`: the execution daemon put together from its stores,
// audit log, metrics and exec service, serving the exec socket until its
// context ends, then taken apart in reverse order.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "cmd/quorlet/daemon/closers.h"
#include "cmd/quorlet/daemon/service_user.h"
#include "cmd/quorlet/daemon_paths.h"
#include "node/audit/files.h"
#include "node/audit/log.h"
#include "node/exec/service.h"
#include "node/exec/terminal_config.h"
#include "node/metrics/service.h"
#include "trust/clock.h"

namespace quorlet::cmd {

// Makes sure the parent of exec_dir exists as a directory that group and
// others may read and search (created with mode 0755).
base::Status EnsureStateParent(const std::string& exec_dir);

// The workspace named by the first line of the exec store's trust copy.
base::Result<std::string> PinnedWorkspace(const base::Context& ctx, node::audit::Storage& store);

// The opened execution daemon. Closing it, or destroying it, stops the
// service's terminals and then closes what was opened, last first.
class ExecDaemon {
 public:
  ExecDaemon() = default;
  ExecDaemon(const ExecDaemon&) = delete;
  ExecDaemon& operator=(const ExecDaemon&) = delete;
  ~ExecDaemon() { Close(); }

  node::exec::Service& Service() { return *service_; }
  void Close();

 private:
  friend base::Result<std::unique_ptr<ExecDaemon>> OpenExecDaemon(
      const base::Context& ctx, trust::Clock& clock, node::exec::TerminalConfig terminal,
      const DaemonPaths& paths, const base::Logger& logger);

  std::unique_ptr<node::audit::Files> exec_files_;
  std::unique_ptr<node::audit::Files> audit_files_;
  std::unique_ptr<node::audit::Log> audit_log_;
  std::unique_ptr<node::metrics::Service> metrics_;
  std::unique_ptr<node::exec::Service> service_;
  Closers closers_;
};

// The stores, audit log, metrics and exec service, in that order, after
// setting up the process's allocator for a daemon that runs for years; the
// clock, whose timers drive the metrics service's loops too, must outlive
// the daemon. The audit log and the metrics store warn through `logger`.
base::Result<std::unique_ptr<ExecDaemon>> OpenExecDaemon(const base::Context& ctx,
                                                         trust::Clock& clock,
                                                         node::exec::TerminalConfig terminal,
                                                         const DaemonPaths& paths,
                                                         const base::Logger& logger);

// Starts the daemon, serves the exec socket to the service account until
// ctx ends and takes the daemon apart; no error after a clean end. The
// account is looked up by name unless the host fixes its IDs.
base::Status RunExecDaemon(const base::Context& ctx, const DaemonPaths& paths,
                           const base::Logger& logger,
                           const std::optional<ServiceUser>& fixed_account = std::nullopt);

}  // namespace quorlet::cmd
