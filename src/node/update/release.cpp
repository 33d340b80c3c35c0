/*
 * Fetches the latest-release answer, turns its JSON into a Release and picks assets from it by
 * name. Check drives the path: fetch, ParseRelease, then a test of the tag. The readers accept
 * absent and null values as empty but refuse a wrong type, so a missing tag shows up only in Check
 * and a missing asset only when one is selected.
 */
#include "node/update/release.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "node/update/errors.h"
#include "node/update/text.h"

namespace quorlet::node::update {
namespace {

using nlohmann::json;

// Leaves `out` untouched when the member is absent or null, so the field keeps its empty default.
base::Status ReadText(const json& object, const char* member, std::string& out) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return base::Fail(base::Errorf("member %q is not a text", member));
  }
  out = it->get<std::string>();
  return {};
}

// A null entry becomes an asset with an empty name. It stays in the list but matches none of the
// selections, which all need a non-empty name.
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
  // One malformed entry fails the whole release instead of being skipped.
  for (const json& entry : *assets) {
    Q_ASSIGN_OR_RETURN(Asset asset, ReadAsset(entry));
    release.assets.push_back(std::move(asset));
  }
  return release;
}

// Whether one piece of the name, cut at every "-", "_" and ".", equals the
// token; consecutive separators give empty pieces.
bool ContainsNameToken(std::string_view name, std::string_view token) {
  // "quorlet_1.4.0_linux_amd64.tar.gz" gives quorlet, 1, 4, 0, linux, amd64, tar and gz. Whole
  // pieces are compared, so "amd64v3" is not "amd64", and a token that holds a separator itself,
  // such as "x86_64", never matches.
  for (;;) {
    const size_t cut = name.find_first_of("-_.");
    // With no separator left, `cut` is npos and substr yields the whole rest, so the last piece is
    // compared before the loop gives up.
    if (name.substr(0, cut) == token) return true;
    if (cut == std::string_view::npos) return false;
    name.remove_prefix(cut + 1);
  }
}

base::Result<Asset> Named(const std::vector<Asset>& assets, std::string_view name) {
  auto it = std::ranges::find(assets, name, &Asset::name);
  if (it == assets.end()) return base::Fail(ErrAssetNotFound);
  return *it;
}

}  // namespace

base::Result<Asset> Release::SelectArchive(std::string_view os, std::string_view arch) const {
  const std::string want_os = LowerASCII(os);
  const std::string want_arch = LowerASCII(arch);
  for (const Asset& asset : assets) {
    const std::string name = LowerASCII(asset.name);
    if (name.starts_with("quorlet_") && name.ends_with(".tar.gz") &&
        ContainsNameToken(name, want_os) && ContainsNameToken(name, want_arch)) {
      return asset;
    }
  }
  return base::Fail(ErrAssetNotFound);
}

base::Result<Asset> Release::ChecksumsAsset() const { return Named(assets, "checksums.txt"); }

base::Result<Asset> Release::ChecksumsSigAsset() const {
  return Named(assets, "checksums.txt.minisig");
}

base::Result<Release> ParseRelease(std::string_view text) {
  json value;
  // The parser reports malformed text by throwing; this turns it into a Result. The readers check
  // each type before converting, so they can stay outside the try.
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
  // An answer of plain null also ends here: it parses to an empty Release.
  if (release->tag.empty()) return base::Fail(ErrReleaseUnavailable);
  return release;
}

}  // namespace quorlet::node::update
