// The latest-release record of the release-hosting service and the checker
// that reads it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "node/update/fetcher.h"

namespace quorlet::node::update {

struct Asset {
  std::string name;
  std::string url;  // "browser_download_url"
};

struct Release {
  std::string tag;  // "tag_name"
  std::vector<Asset> assets;

  // The first archive, in list order, whose name, lower-cased, begins
  // "quorlet_", ends ".tar.gz" and has the operating system and the
  // architecture among its pieces (the name cut at every "-", "_" and
  // "."); ErrAssetNotFound when there is none. The name is kept as listed.
  base::Result<Asset> SelectArchive(std::string_view os, std::string_view arch) const;
  // The first asset named exactly "checksums.txt", or ErrAssetNotFound.
  base::Result<Asset> ChecksumsAsset() const;
  // The first asset named exactly "checksums.txt.minisig", or
  // ErrAssetNotFound.
  base::Result<Asset> ChecksumsSigAsset() const;
};

// Reads the answer; members other than the four it uses are ignored and an
// absent or null member leaves its field empty.
base::Result<Release> ParseRelease(std::string_view json);

class ReleaseChecker {
 public:
  virtual ~ReleaseChecker() = default;
  virtual base::Result<Release> Check(const base::Context& ctx) const = 0;
};

class GitHubChecker final : public ReleaseChecker {
 public:
  GitHubChecker(std::string release_url, std::shared_ptr<const Fetcher> fetcher);

  base::Result<Release> Check(const base::Context& ctx) const override;

 private:
  std::string release_url_;
  std::shared_ptr<const Fetcher> fetcher_;
};

}  // namespace quorlet::node::update
