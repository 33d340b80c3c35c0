// The network daemon's release-version lookup: the tag of the latest
// release, read through a release checker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "node/update/release.h"

namespace quorlet::node::update {

// The release record is small; the daemon that reads it runs under a tight
// memory limit, so it does not take the full download allowance.
inline constexpr uint64_t kMaxReleaseInfoBytes = 4 * 1024 * 1024;

class LatestTag {
 public:
  explicit LatestTag(std::shared_ptr<const ReleaseChecker> checker);

  // The latest release's tag, or the checker's error unchanged.
  base::Result<std::string> Check(const base::Context& ctx) const;

 private:
  std::shared_ptr<const ReleaseChecker> checker_;
};

// A LatestTag over a GitHubChecker for release_url, fetching with the HTTP
// time-out and a body cap of kMaxReleaseInfoBytes.
LatestTag NewLatestTag(std::string release_url);

}  // namespace quorlet::node::update
