// HTTPS GET for release lookups and downloads: one fixed User-Agent, an
// overall time-out, status 200 only and a cap on the body, which is held in
// memory as a whole.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/clock.h"
#include "node/update/fetcher.h"

namespace quorlet::node::update {

inline constexpr base::Duration kHTTPTimeout = std::chrono::seconds(300);
inline constexpr uint64_t kMaxDownloadBytes = 268435456;

class HTTPFetcher final : public Fetcher {
 public:
  // timeout bounds each request from the connection to the body's last
  // byte; a body longer than body_limit fails.
  HTTPFetcher(base::Duration timeout, uint64_t body_limit);

  // Fetches https, following redirects to https only, or plain http from
  // a loopback IP address without redirects; any other URL fails as a
  // request that cannot be built. Ends early, with the context's error,
  // when ctx ends.
  base::Result<base::Bytes> Fetch(const base::Context& ctx,
                                  std::string_view url) const override;

 private:
  base::Duration timeout_;
  uint64_t body_limit_;
};

}  // namespace quorlet::node::update
