#include "node/update/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "base/format.h"
#include "node/platform/http/request.h"
#include "node/update/text.h"

namespace quorlet::node::update {
namespace {

namespace http = platform::http;

constexpr char kUserAgent[] = "quorlet-update/1";
constexpr long kMaxRedirects = 10;

// An IP literal in the loopback range, with an optional port: nothing a
// URL reader could take for another host.
bool IsLoopbackAuthority(std::string_view authority) {
  std::string host;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    const std::string_view port = rest.substr(1);
    if (rest[0] != ':' || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
  }
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Release addresses come from the unsigned release listing: https only,
// redirected over https only. Plain http is for tests, to a loopback
// address, and follows no redirect, which could lead it to plain http
// anywhere. The result is the number of redirects to follow.
base::Result<long> RedirectsFor(std::string_view url) {
  const size_t sep = url.find("://");
  const std::string scheme = LowerASCII(url.substr(0, sep));
  if (sep != std::string_view::npos && scheme == "https") return kMaxRedirects;
  if (sep != std::string_view::npos && scheme == "http") {
    const std::string_view rest = url.substr(sep + 3);
    if (IsLoopbackAuthority(rest.substr(0, rest.find_first_of("/?#")))) return 0;
  }
  return base::Fail(base::Error("only https, or plain http to a loopback address, is fetched"));
}

}  // namespace

HTTPFetcher::HTTPFetcher(base::Duration timeout, uint64_t body_limit)
    : timeout_(timeout), body_limit_(body_limit) {}

base::Result<base::Bytes> HTTPFetcher::Fetch(const base::Context& ctx,
                                             std::string_view url) const {
  auto redirects = RedirectsFor(url);
  if (!redirects) return base::Fail(base::Errorf("build download request: %w", redirects.error()));
  base::Result<http::Response> got = http::Send(ctx, {
      .url = std::string(url),
      .headers = {{"User-Agent", kUserAgent}},
      .timeout = timeout_,
      .body_limit = body_limit_,
      .max_redirects = *redirects,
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
