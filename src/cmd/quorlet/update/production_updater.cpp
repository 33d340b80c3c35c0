/*
 * Assembles the updater that replaces the running executable. NewProductionUpdater first finds the
 * executable's real path and builds the installer, the two steps that can fail early, then hands
 * all parts to NewUpdater. The installer and the health probe share one file system object, so
 * both work below the same root, and one runner serves the restarter and the updater itself.
 */
#include "cmd/quorlet/update/production_updater.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/format.h"
#include "cmd/quorlet/platform_runner.h"
#include "node/platform/osfs.h"
#include "node/platform/paths/host_paths.h"
#include "node/platform/runner.h"
#include "node/update/health_probe.h"
#include "node/update/http_get.h"
#include "node/update/installer.h"
#include "node/update/restarter.h"
#include "version/version.h"

namespace quorlet::cmd {

namespace {

using namespace std::chrono_literals;
namespace platform = node::platform;
namespace update = node::update;

constexpr base::Duration kProbePollInterval = 500ms;
constexpr base::Duration kProbeFreshWindow = 600s;

}  // namespace

std::string ResolveLinks(const std::string& path) {
  char resolved[PATH_MAX];
  // A caller cannot tell this fallback from a path that had no links; a path that does not exist
  // comes back as it was given.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

base::Result<std::string> CurrentExecPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink cuts a long path without an error, so a result that fills the buffer counts as cut:
  // with a PATH_MAX of 4096, n = 4095 passes and n = 4096 is refused.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
    // errno has a meaning here just when readlink itself failed; a cut path needs its own code.
    const int err = n < 0 ? errno : ENAMETOOLONG;
    return base::Fail(base::Errorf("resolve executable path: %w",
                                   base::PathError("readlink", "/proc/self/exe", err)));
  }
  // The length is passed because readlink writes no terminating zero.
  return ResolveLinks(std::string(path, static_cast<size_t>(n)));
}

base::Result<std::unique_ptr<update::Updater>> NewProductionUpdater(CliEnv& env) {
  Q_ASSIGN_OR_RETURN(std::string exec_path, CurrentExecPath());
  auto fs = std::make_shared<platform::OSFS>(env.root.empty() ? "/" : env.root);
  Q_ASSIGN_OR_RETURN(std::shared_ptr<update::FileInstaller> installer,
                     update::NewFileInstaller(fs, std::move(exec_path),
                                              std::string(platform::kPreviousExecutable)));
  // env.runner is dereferenced, so it must be set before this call.
  auto runner = std::make_shared<PlatformRunner>(*env.runner);
  return update::NewUpdater(update::UpdaterConfig{
      .version = std::string(version::ReleaseVersion()),
      .public_key = env.endpoints.release_key,
      .release_url = env.endpoints.release_url,
      .fetcher = std::make_shared<update::HTTPFetcher>(update::kHTTPTimeout,
                                                       update::kMaxDownloadBytes),
      .installer = std::move(installer),
      .restarter = update::NewSystemdRestarter(runner),
      .probe = update::NewStateHealthProbe(base::SystemClock(), fs,
                                           std::string(platform::kNetStatePath),
                                           kProbePollInterval, kProbeFreshWindow),
      .runner = runner,
  });
}

}  // namespace quorlet::cmd
