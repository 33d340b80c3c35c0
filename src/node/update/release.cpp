#include "node/update/release.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "node/update/errors.h"

namespace quorlet::node::update {
namespace {

using nlohmann::json;

base::Status ReadText(const json& object, const char* member, std::string& out) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return base::Fail(base::Errorf("member %q is not a text", member));
  }
  out = it->get<std::string>();
  return {};
}

base::Result<Asset> ReadAsset(const json& value) {
  Asset asset;
  if (value.is_null()) return asset;
  if (!value.is_object()) return base::Fail(base::Error("an asset is not an object"));
  Q_TRY(ReadText(value, "name", asset.name));
  Q_TRY(ReadText(value, "browser_download_url", asset.url));
  return asset;
}

base::Result<Release> ReadRelease(const json& value) {
  Release release;
  if (value.is_null()) return release;
  if (!value.is_object()) return base::Fail(base::Error("the answer is not an object"));
  Q_TRY(ReadText(value, "tag_name", release.tag));
  auto assets = value.find("assets");
  if (assets == value.end() || assets->is_null()) return release;
  if (!assets->is_array()) return base::Fail(base::Error("member \"assets\" is not a list"));
  for (const json& entry : *assets) {
    Q_ASSIGN_OR_RETURN(Asset asset, ReadAsset(entry));
    release.assets.push_back(std::move(asset));
  }
  return release;
}

}  // namespace

base::Result<Release> ParseRelease(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return base::Fail(base::Error(e.what()));
  }
  return ReadRelease(value);
}

GitHubChecker::GitHubChecker(std::string release_url, std::shared_ptr<const Fetcher> fetcher)
    : release_url_(std::move(release_url)), fetcher_(std::move(fetcher)) {}

base::Result<Release> GitHubChecker::Check(const base::Context& ctx) const {
  if (!fetcher_) return base::Fail(base::Error("update: release checker has no fetcher"));
  if (release_url_.empty()) {
    return base::Fail(base::Error("update: release checker has no release URL"));
  }
  auto body = fetcher_->Fetch(ctx, release_url_);
  if (!body) return base::Fail(base::Errorf("fetch latest release: %w", body.error()));
  auto release = ParseRelease(base::AsText(*body));
  if (!release) return base::Fail(base::Errorf("parse latest release: %w", release.error()));
  if (release->tag.empty()) return base::Fail(ErrReleaseUnavailable);
  return release;
}

}  // namespace quorlet::node::update
