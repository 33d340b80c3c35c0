#include "node/update/http_get.h"

#include <string>

#include "base/format.h"
#include "node/platform/http/request.h"

namespace quorlet::node::update {
namespace {

namespace http = platform::http;

constexpr char kUserAgent[] = "quorlet-update/1";
constexpr long kMaxRedirects = 10;

}  // namespace

HTTPFetcher::HTTPFetcher(base::Duration timeout, uint64_t body_limit)
    : timeout_(timeout), body_limit_(body_limit) {}

base::Result<base::Bytes> HTTPFetcher::Fetch(const base::Context& ctx,
                                             std::string_view url) const {
  base::Result<http::Response> got = http::Send(ctx, {
      .url = std::string(url),
      .headers = {{"User-Agent", kUserAgent}},
      .timeout = timeout_,
      .body_limit = body_limit_,
      .max_redirects = kMaxRedirects,
      // A body under any other status is not read.
      .body_statuses = {200},
  });
  if (!got) {
    const base::Error& err = got.error();
    if (base::Is(err, http::ErrRequest)) {
      return base::Fail(base::Errorf("build download request: %w", err));
    }
    if (base::Is(err, http::ErrBodyTooLarge)) {
      return base::Fail(base::Errorf("download %s: exceeds %d bytes", url, body_limit_));
    }
    if (base::Is(err, http::ErrBody)) return base::Fail(base::Errorf("read download: %w", err));
    return base::Fail(base::Errorf("download: %w", err));
  }
  if (got->status != 200) return base::Fail(base::Errorf("download %s: HTTP %d", url, got->status));
  return std::move(got->body);
}

}  // namespace quorlet::node::update
