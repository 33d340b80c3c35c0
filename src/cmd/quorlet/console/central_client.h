// The console's API as the command line calls it: one synchronous HTTP
// request per operation, a JSON body or none and a JSON answer, no retry,
// no caching. A failure before an answer's headers arrive is
// ErrCentralUnreachable; a failure while reading the body is the call's
// decoding error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "cmd/quorlet/console/answers.h"
#include "node/platform/http/request.h"
#include "secret/secret.h"

namespace quorlet::cmd::console {

// A JSON object given as its members by name; sent in name order.
using JSONMap = nlohmann::json::object_t;

// How the requests travel.
struct HTTPClient {
  // Bounds each request from its connection to the last byte of its body.
  base::Duration timeout = std::chrono::seconds(10);
};

// The calls of server enrolment.
class NodeEnrollClient {
 public:
  virtual ~NodeEnrollClient() = default;
  virtual base::Result<EnrollResponse> Enroll(const base::Context& ctx, const JSONMap& node_rec,
                                              const JSONMap& info) const = 0;
  virtual base::Result<EnrollPollResponse> EnrollPoll(const base::Context& ctx,
                                                      std::string_view enroll_id,
                                                      const secret::Secret& poll_secret) const = 0;
};

// The calls that need no key of the node. Never changed once made.
class CentralClient : public NodeEnrollClient {
 public:
  base::Result<AuthorizeResponse> Authorize(const base::Context& ctx, std::string_view os,
                                            std::string_view hostname,
                                            std::string_view cli_version) const;
  // A 429 answer is a success with the status "slow_down".
  base::Result<PollResponse> Poll(const base::Context& ctx, std::string_view cli_req_id,
                                  std::string_view poll_secret) const;
  base::Status Logout(const base::Context& ctx, std::string_view token) const;
  base::Result<EnrollResponse> Enroll(const base::Context& ctx, const JSONMap& node_rec,
                                      const JSONMap& info) const override;
  // A 429 answer is a success with the status "slow_down".
  base::Result<EnrollPollResponse> EnrollPoll(const base::Context& ctx, std::string_view enroll_id,
                                              const secret::Secret& poll_secret) const override;
  base::Result<MeResponse> GetMe(const base::Context& ctx, std::string_view token) const;
  base::Result<std::vector<NodeMeta>> ListWorkspaceNodes(const base::Context& ctx,
                                                         std::string_view token,
                                                         std::string_view workspace_id) const;
  base::Result<NodeMeta> GetNode(const base::Context& ctx, std::string_view token,
                                 std::string_view node_id) const;

 private:
  friend CentralClient NewCentralClient(std::string_view builtin_url, std::string_view base_url,
                                        HTTPClient http);
  friend class NodeAuthClient;

  // One request of a call.
  struct Call {
    node::platform::http::Method method = node::platform::http::Method::kGet;
    // Appended to the base URL, its segments already encoded.
    std::string path;
    // Sent as application/json when set.
    std::optional<std::string> json_body;
    // Sent as a bearer token when set.
    std::optional<std::string_view> token;
    // The statuses whose answer has its body read.
    std::vector<int> read_statuses = {200};
    // The answers of the unsigned and bearer calls are read up to 4 MiB; a
    // longer one is a decoding error, unless it is cut at the limit.
    uint64_t body_limit = 4 << 20;
    bool cut_at_limit = false;
    long max_redirects = 0;
  };

  CentralClient(std::string base_url, HTTPClient http);

  // The request of one call: its URL under the base URL, its body and
  // headers, and the time-out. Fails, unchanged, when the base URL is
  // refused or the token cannot be sent.
  base::Result<node::platform::http::Request> NewRequest(const Call& call) const;
  // Sends a request. A failure before the answer's headers is wrapped with
  // WrapNetworkError; a failure while reading the body stays as the HTTP
  // layer gave it, for the caller's decoding error.
  base::Result<node::platform::http::Response> Do(
      const base::Context& ctx, const node::platform::http::Request& request) const;
  base::Result<node::platform::http::Response> Run(const base::Context& ctx,
                                                   const Call& call) const;

  std::string base_url_;
  base::Status base_url_ok_;
  // Only an https base URL lets a call follow redirects.
  bool redirects_allowed_;
  HTTPClient http_;
};

// The console client. Its base URL is `base_url` when not empty, else
// QUORLET_CENTRAL_URL when set and not empty, else `builtin_url` (the
// build's console, Endpoints::console_url), every trailing "/" cut; a base
// URL that CheckBaseURL refuses makes every call fail before it sends.
CentralClient NewCentralClient(std::string_view builtin_url, std::string_view base_url = {},
                               HTTPClient http = {});

}  // namespace quorlet::cmd::console
