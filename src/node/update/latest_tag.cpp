/*
 * Reduces the release a checker returns to its tag, and builds that checker over a fetcher with
 * the small body cap.
 */
#include "node/update/latest_tag.h"

#include "node/update/http_get.h"

namespace quorlet::node::update {

LatestTag::LatestTag(std::shared_ptr<const ReleaseChecker> checker)
    : checker_(std::move(checker)) {}

base::Result<std::string> LatestTag::Check(const base::Context& ctx) const {
  Q_ASSIGN_OR_RETURN(Release release, checker_->Check(ctx));
  // The tag is a member, so it needs the explicit move to avoid a copy.
  return std::move(release.tag);
}

LatestTag NewLatestTag(std::string release_url) {
  auto fetcher = std::make_shared<HTTPFetcher>(kHTTPTimeout, kMaxReleaseInfoBytes);
  return LatestTag(std::make_shared<GitHubChecker>(std::move(release_url), std::move(fetcher)));
}

}  // namespace quorlet::node::update
