#include "node/update/updater.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "node/update/archive.h"
#include "node/update/checksums.h"
#include "node/update/errors.h"
#include "node/update/minisign.h"
#include "node/update/text.h"
#include "node/update/version_compare.h"

namespace quorlet::node::update {

namespace {

constexpr std::string_view kBinaryName = "quorlet";

// C0 and C1 controls and DEL. The listing is JSON, which holds no bytes
// that are not UTF-8.
bool HasControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const base::Rune rune = base::DecodeRune(text);
    if (rune.value < 0x20 || (rune.value >= 0x7f && rune.value <= 0x9f)) return true;
    text.remove_prefix(rune.size);
  }
  return false;
}

// The version of an archive named "quorlet_<version>_<os>_<arch>.tar.gz"
// (letter case aside), or nothing for any other name.
std::optional<std::string_view> ArchiveVersion(std::string_view name, std::string_view os,
                                               std::string_view arch) {
  const std::string lower = LowerASCII(name);
  const std::string prefix = "quorlet_";
  const std::string suffix = "_" + LowerASCII(os) + "_" + LowerASCII(arch) + ".tar.gz";
  if (lower.size() <= prefix.size() + suffix.size() || !lower.starts_with(prefix) ||
      !lower.ends_with(suffix)) {
    return std::nullopt;
  }
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// The last word of the first line of "quorlet version v1.4.0 ...", in
// whichever language the executable speaks.
std::string_view ReportedVersion(std::string_view output) {
  const std::string_view line = TrimSpace(output.substr(0, output.find('\n')));
  const size_t blank = line.find_last_of(" \t");
  return blank == std::string_view::npos ? line : line.substr(blank + 1);
}

std::string ErrorDesc(const base::Status& status) {
  return status ? "ok" : status.error().Text();
}

}  // namespace

Updater::Updater(UpdaterConfig config)
    : config_(std::move(config)), checker_(config_.release_url, config_.fetcher) {}

std::unique_ptr<Updater> NewUpdater(UpdaterConfig config) {
  return std::make_unique<Updater>(std::move(config));
}

// The tag is printed at the terminal, so it must hold nothing that
// steers the terminal.
base::Result<Release> Updater::LatestRelease(const base::Context& ctx) const {
  Q_ASSIGN_OR_RETURN(Release release, checker_.Check(ctx));
  if (HasControlCharacter(release.tag)) {
    return base::Fail(base::Errorf("%w: tag %q holds a control character", ErrReleaseUnavailable,
                                   release.tag));
  }
  return release;
}

base::Result<CheckResult> Updater::Check(const base::Context& ctx) const {
  Q_ASSIGN_OR_RETURN(Release release, LatestRelease(ctx));
  const bool newer = CompareVersion(config_.version, release.tag) < 0;
  return CheckResult{.current = config_.version, .latest = release.tag, .newer = newer};
}

// The release listing is not signed: the executable must say it is the
// release the tag names, or an older signed executable could be passed off
// under a newer tag. Running it also refuses one that cannot run here.
base::Status Updater::CheckNewExecutable(const base::Context& ctx, const std::string& path,
                                         const std::string& tag) const {
  auto [run_ctx, cancel] = base::WithTimeout(ctx, kVersionRunTimeout, *config_.clock);
  const platform::RunResult run = config_.runner->Run(run_ctx, path, {"version"});
  cancel();
  if (!run.status) return base::Fail(base::Errorf("run new binary: %w", run.status.error()));
  const std::string_view reported = ReportedVersion(run.output);
  if (CompareVersion(reported, tag) != 0) {
    return base::Fail(
        base::Errorf("update: new binary reports version %q, not %s", reported, tag));
  }
  return base::Ok();
}

// Runs after the caller's context may have ended, under a limit of its own.
Updater::Restored Updater::RestorePrevious(const base::Context& ctx) const {
  auto [restore_ctx, cancel] =
      base::WithTimeout(base::WithoutCancel(ctx), kRestoreTimeout, *config_.clock);
  const base::Status restored = config_.installer->Restore();
  const base::Status restarted = config_.restarter->Restart(restore_ctx);
  cancel();
  Restored result{.outcome = base::Format("(restore: %s, restart after restore: %s)",
                                          ErrorDesc(restored), ErrorDesc(restarted))};
  if (!restored) {
    result.failure = restored.error();
  } else if (!restarted) {
    result.failure = restarted.error();
  }
  return result;
}

// Every asset is chosen before the first download; the verification
// errors come back unchanged.
base::Result<base::Bytes> Updater::VerifiedExecutable(const base::Context& ctx,
                                                      const Release& release) const {
  Q_ASSIGN_OR_RETURN(Asset archive_asset, release.SelectArchive(OS(), Arch()));
  Q_ASSIGN_OR_RETURN(Asset sums_asset, release.ChecksumsAsset());
  Q_ASSIGN_OR_RETURN(Asset sig_asset, release.ChecksumsSigAsset());
  std::vector<base::Bytes> bodies;
  for (const Asset* asset : {&archive_asset, &sums_asset, &sig_asset}) {
    auto body = config_.fetcher->Fetch(ctx, asset->url);
    if (!body) return base::Fail(base::Errorf("download %s: %w", asset->name, body.error()));
    bodies.push_back(std::move(*body));
  }
  const base::Bytes& archive = bodies[0];
  const base::Bytes& sums = bodies[1];
  const base::Bytes& sig = bodies[2];

  Q_TRY(VerifyMinisign(config_.public_key, sig, sums));
  Q_TRY(VerifyChecksums(sums, archive, archive_asset.name));
  // Only now is the archive's name bound to the signed checksum file.
  const std::optional<std::string_view> archive_version =
      ArchiveVersion(archive_asset.name, OS(), Arch());
  if (!archive_version || CompareVersion(*archive_version, release.tag) != 0) {
    return base::Fail(
        base::Errorf("update: archive %q is not release %s", archive_asset.name, release.tag));
  }
  return ExtractBinary(archive, kBinaryName);
}

UpdateResult Updater::Update(const base::Context& ctx) const {
  auto failed = [](base::Error err) { return UpdateResult{.status = base::Fail(std::move(err))}; };
  if (config_.public_key.empty()) return failed(ErrNoPublicKey);
  auto release = LatestRelease(ctx);
  if (!release) return failed(release.error());
  const std::string& tag = release->tag;
  auto compared = [&](base::Error err) {
    return UpdateResult{.from = config_.version, .to = tag, .status = base::Fail(std::move(err))};
  };
  switch (CompareVersion(config_.version, tag)) {
    case 0:
      return compared(base::Errorf("%w: %s", ErrAlreadyUpToDate, tag));
    case 1:
      return compared(
          base::Errorf("%w: current %s, latest %s", ErrDowngrade, config_.version, tag));
    default:
      break;
  }

  auto binary = VerifiedExecutable(ctx, *release);
  if (!binary) return failed(binary.error());

  const bool verify = config_.probe != nullptr && config_.probe->ShouldVerify();
  const NewExecutableCheck check = [&](const std::string& path) {
    return CheckNewExecutable(ctx, path, tag);
  };
  if (auto ok = config_.installer->Install(*binary, check); !ok) {
    return failed(base::Errorf("install new binary: %w", ok.error()));
  }
  if (verify) config_.probe->RefreshBaseline();
  if (auto ok = config_.restarter->Restart(ctx); !ok) {
    const Restored restored = RestorePrevious(ctx);
    return failed(base::Errorf("restart services: %w %s", ok.error(), restored.outcome));
  }
  const UpdateResult updated{.from = config_.version, .to = tag, .status = base::Ok()};
  if (!verify) return updated;
  auto healthy = config_.probe->Wait(ctx, HealthWindow());
  if (healthy) return updated;

  // Only a restore that worked is reported as a roll-back.
  const Restored restored = RestorePrevious(ctx);
  base::Error err =
      restored.failure
          ? base::Error::Wrap(base::Format("%s: %s %s", ErrPostUpdateAuth.Text(),
                                           healthy.error().Text(), restored.outcome),
                              {*restored.failure})
          : base::Errorf("%w: %s %s", ErrPostUpdateAuth, healthy.error().Text(), restored.outcome);
  return compared(std::move(err));
}

base::Status Updater::Rollback(const base::Context& ctx) const {
  Q_TRY(config_.installer->Restore());
  if (auto ok = config_.restarter->Restart(ctx); !ok) {
    return base::Fail(base::Errorf("restart services after rollback: %w", ok.error()));
  }
  return base::Ok();
}

}  // namespace quorlet::node::update
