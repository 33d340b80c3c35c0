// Self-update: the latest signed release replaces the running executable,
// both daemons restart, and when the node was in touch with the central
// service shortly before, the new network daemon must be again within the
// health window or the previous executable goes back.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/platform/runner.h"
#include "node/update/fetcher.h"
#include "node/update/health_probe.h"
#include "node/update/installer.h"
#include "node/update/release.h"
#include "node/update/restarter.h"

namespace quorlet::node::update {

inline constexpr base::Duration kDefaultHealthWindow = std::chrono::seconds(60);
// How long the new executable may take to tell its version.
inline constexpr base::Duration kVersionRunTimeout = std::chrono::seconds(30);
// How long putting the previous executable back may take, even after the
// caller's context ended.
inline constexpr base::Duration kRestoreTimeout = std::chrono::seconds(30);

struct UpdaterConfig {
  std::string version;     // the running release version
  std::string public_key;  // minisign public key text; empty refuses every update
  std::string release_url;  // the latest-release endpoint
  std::shared_ptr<const Fetcher> fetcher;
  std::shared_ptr<Installer> installer;
  std::shared_ptr<Restarter> restarter;
  std::shared_ptr<HealthProbe> probe;  // may be absent: no check after the restart
  base::Duration health_window{};      // kDefaultHealthWindow unless positive
  std::string os;                      // "linux" when empty
  std::string arch;                    // "amd64" when empty
  // Runs the new executable's "version" before it is installed, bounded
  // by kVersionRunTimeout on `clock`, which also bounds the restore.
  std::shared_ptr<platform::Runner> runner;
  base::Clock* clock = &base::SystemClock();
};

struct CheckResult {
  std::string current;
  std::string latest;
  bool newer = false;
};

struct UpdateResult {
  // The version updated from and to; empty unless the release was compared.
  std::string from;
  std::string to;
  base::Status status;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // Whether the latest release is newer than the running version.
  base::Result<CheckResult> Check(const base::Context& ctx) const;
  // Installs the latest release when it is newer: ErrNoPublicKey,
  // ErrAlreadyUpToDate, ErrDowngrade and ErrPostUpdateAuth (after the
  // previous executable was put back) name the outcomes besides the
  // verification errors.
  UpdateResult Update(const base::Context& ctx) const;
  // Puts the previous executable back and restarts the daemons.
  base::Status Rollback(const base::Context& ctx) const;

 private:
  // The checker's release, its tag fit to be shown.
  base::Result<Release> LatestRelease(const base::Context& ctx) const;
  // The release's executable, taken from its archive once the archive was
  // verified and found to be the tagged release.
  base::Result<base::Bytes> VerifiedExecutable(const base::Context& ctx,
                                               const Release& release) const;
  base::Status CheckNewExecutable(const base::Context& ctx, const std::string& path,
                                  const std::string& tag) const;
  // Puts the previous executable back after a failure that follows the
  // install; "(restore: %s, restart after restore: %s)" tells how it went.
  struct Restored {
    std::string outcome;
    std::optional<base::Error> failure;  // the restore's or its restart's
  };
  Restored RestorePrevious(const base::Context& ctx) const;

  std::string OS() const { return config_.os.empty() ? "linux" : config_.os; }
  std::string Arch() const { return config_.arch.empty() ? "amd64" : config_.arch; }
  base::Duration HealthWindow() const {
    return config_.health_window > base::Duration::zero() ? config_.health_window
                                                           : kDefaultHealthWindow;
  }

  UpdaterConfig config_;
  GitHubChecker checker_;
};

std::unique_ptr<Updater> NewUpdater(UpdaterConfig config);

}  // namespace quorlet::node::update
