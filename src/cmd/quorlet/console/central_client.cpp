/*
 * Sends the console's API calls and turns each answer into a record or an error. A method encodes
 * its body, describes the request as a Call and hands it to Run, which builds the HTTP request in
 * NewRequest and sends it in Do. The method then maps the status and gives the body to the decoder
 * of its answer. The base URL is judged once, in the constructor, and the verdict is applied to
 * every request, so a refused URL fails each call before anything is sent.
 */
#include "cmd/quorlet/console/central_client.h"

#include <cstdlib>

#include "base/format.h"
#include "cmd/quorlet/console/base_url.h"
#include "cmd/quorlet/console/errors.h"
#include "version/version.h"

namespace quorlet::cmd::console {

namespace http = node::platform::http;

namespace {

// Redirects an unsigned call follows, over https only. A bearer call
// follows none: the redirect would carry its token elsewhere. Under a plain
// http base URL no call follows one: it could lead the body, a poll
// secret, in clear to any host.
constexpr long kUnsignedRedirects = 10;
// No answer has this status: none has its body read.
constexpr int kNoStatus = 0;

// The callers pass braced pairs. nlohmann::json makes an object of such a list only while each
// element is a pair that starts with a string; one element of another shape would turn the whole
// body into an array.
base::Result<std::string> EncodeJSON(const nlohmann::json& value) {
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than failing the call.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Fail(base::Errorf("encode request: %s", e.what()));
  }
}

// A failure while reading the body becomes the call's decoding error;
// anything else stays as it is.
base::Error Decoding(const base::Error& err, std::string_view what) {
  // A body that breaks off during Poll thus reads "decode poll response: " and the cause, like one
  // that arrives whole but does not parse. A refused base URL or an unsendable token keeps its own
  // text, since no answer was being decoded.
  return base::Is(err, http::ErrBody) ? base::Errorf("%s: %w", what, err) : err;
}

}  // namespace

// The check and the https test read the member base_url_, because the parameter has been moved
// from by then. Members are initialized in the order of their declaration, so base_url_ must stay
// declared before the two that depend on it.
CentralClient::CentralClient(std::string base_url, HTTPClient http)
    : base_url_(std::move(base_url)),
      base_url_ok_(CheckBaseURL(base_url_)),
      redirects_allowed_(IsHTTPS(base_url_)),
      http_(http) {}

CentralClient NewCentralClient(std::string_view builtin_url, std::string_view base_url,
                               HTTPClient http) {
  // getenv gives null for an unset variable, and a string_view must not be built from null. A
  // variable that is set but empty counts as unset, as ChooseBaseURL skips empty values.
  const char* env = std::getenv("QUORLET_CENTRAL_URL");
  return CentralClient(ChooseBaseURL(base_url, env != nullptr ? env : "", builtin_url), http);
}

// Every check that can refuse a call without the network is made here, so an error from this
// method means that nothing was sent.
base::Result<http::Request> CentralClient::NewRequest(const Call& call) const {
  // The constructor has no way to return an error, so the verdict it stored surfaces here, on each
  // call.
  if (!base_url_ok_) return base::Fail(base_url_ok_.error());
  // The base URL has the last word on redirects: over http a call that asks for 10 still gets 0.
  http::Request request{
      .method = call.method,
      .url = base_url_ + call.path,
      .timeout = http_.timeout,
      .body_limit = call.body_limit,
      .cut_at_limit = call.cut_at_limit,
      .max_redirects = redirects_allowed_ ? call.max_redirects : 0,
      .body_statuses = call.read_statuses,
  };
  if (call.json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = *call.json_body;
  }
  if (call.token) {
    // Checked before the header is built, since a line break in the token would start a new
    // header. The error leaves the token out, as error texts tend to end up in logs and terminals.
    if (!SendableToken(*call.token)) {
      return base::Fail(
          base::Error("login token cannot be sent: it holds a control character or a blank"));
    }
    request.headers.push_back({"Authorization", base::Format("Bearer %s", *call.token)});
  }
  return request;
}

base::Result<http::Response> CentralClient::Do(const base::Context& ctx,
                                               const http::Request& request) const {
  base::Result<http::Response> response = http::Send(ctx, request);
  // Only a request that got no answer is reworded as a network error. Other errors pass unchanged,
  // so that Decoding can still recognise a failed body read.
  if (!response && base::Is(response.error(), http::ErrNoAnswer)) {
    return base::Fail(WrapNetworkError(response.error()));
  }
  return response;
}

base::Result<http::Response> CentralClient::Run(const base::Context& ctx, const Call& call) const {
  Q_ASSIGN_OR_RETURN(http::Request request, NewRequest(call));
  return Do(ctx, request);
}

base::Result<AuthorizeResponse> CentralClient::Authorize(const base::Context& ctx,
                                                         std::string_view os,
                                                         std::string_view hostname,
                                                         std::string_view cli_version) const {
  Q_ASSIGN_OR_RETURN(std::string body, EncodeJSON({{"cli_version", std::string(cli_version)},
                                                   {"hostname", std::string(hostname)},
                                                   {"os", std::string(os)}}));
  auto r = Run(ctx, {.method = http::Method::kPost,
                     .path = "/cli/authorize",
                     .json_body = std::move(body),
                     .max_redirects = kUnsignedRedirects});
  // The order matters in the calls that decode an answer: r holds a response only after this
  // check, and the body is worth decoding only once the status is known to be 200.
  if (!r) return base::Fail(Decoding(r.error(), "decode authorize response"));
  if (r->status != 200) return base::Fail(base::Errorf("authorize failed: status %d", r->status));
  return DecodeAuthorizeResponse(base::AsText(r->body));
}

base::Result<PollResponse> CentralClient::Poll(const base::Context& ctx,
                                               std::string_view cli_req_id,
                                               std::string_view poll_secret) const {
  Q_ASSIGN_OR_RETURN(std::string body, EncodeJSON({{"cli_req_id", std::string(cli_req_id)},
                                                   {"poll_secret", std::string(poll_secret)}}));
  auto r = Run(ctx, {.method = http::Method::kPost,
                     .path = "/cli/poll",
                     .json_body = std::move(body),
                     .max_redirects = kUnsignedRedirects});
  if (!r) return base::Fail(Decoding(r.error(), "decode poll response"));
  // A 429 is a success for the caller: it gets a record whose status is "slow_down" and whose
  // token is empty, and can treat it like any other poll state. 400 and 401 both become
  // ErrUnauthorized, so the two cannot be told apart afterwards.
  switch (r->status) {
    case 200:
      return DecodePollResponse(base::AsText(r->body));
    case 429:
      return PollResponse{.status = "slow_down"};
    case 400:
    case 401:
      return base::Fail(ErrUnauthorized);
    default:
      return base::Fail(base::Errorf("poll failed: status %d", r->status));
  }
}

base::Status CentralClient::Logout(const base::Context& ctx, std::string_view token) const {
  // Only the status of a logout counts. kNoStatus as the sole entry of read_statuses matches no
  // answer, so the body is left unread and cannot make the call fail.
  Q_ASSIGN_OR_RETURN(http::Response r, Run(ctx, {.method = http::Method::kPost,
                                                 .path = "/cli/logout",
                                                 .token = token,
                                                 .read_statuses = {kNoStatus}}));
  if (r.status != 200) return base::Fail(base::Errorf("logout status %d", r.status));
  return base::Ok();
}

base::Result<EnrollResponse> CentralClient::Enroll(const base::Context& ctx,
                                                   const JSONMap& node_rec,
                                                   const JSONMap& info) const {
  Q_ASSIGN_OR_RETURN(std::string body,
                     EncodeJSON({{"info", info},
                                 {"node_rec", node_rec},
                                 {"proto", 1},
                                 {"version", std::string(version::ReleaseVersion())}}));
  auto r = Run(ctx, {.method = http::Method::kPost,
                     .path = "/enroll",
                     .json_body = std::move(body),
                     .max_redirects = kUnsignedRedirects});
  if (!r) return base::Fail(Decoding(r.error(), "decode enroll response"));
  if (r->status != 200) return base::Fail(base::Errorf("enroll failed: status %d", r->status));
  return DecodeEnrollResponse(base::AsText(r->body));
}

base::Result<EnrollPollResponse> CentralClient::EnrollPoll(
    const base::Context& ctx, std::string_view enroll_id,
    const secret::Secret& poll_secret) const {
  // The secret leaves its wrapper here, and from this point body holds it in plain text. It must
  // not be put into an error or a log line.
  Q_ASSIGN_OR_RETURN(std::string body, EncodeJSON({{"enroll_id", std::string(enroll_id)},
                                                   {"poll_secret", poll_secret.Reveal()}}));
  auto r = Run(ctx, {.method = http::Method::kPost,
                     .path = "/enroll/poll",
                     .json_body = std::move(body),
                     .max_redirects = kUnsignedRedirects});
  if (!r) return base::Fail(Decoding(r.error(), "decode enroll poll response"));
  // The same mapping as in Poll: 429 is a state to wait on, 400 and 401 end the enrollment with
  // ErrUnauthorized.
  switch (r->status) {
    case 200:
      return DecodeEnrollPollResponse(base::AsText(r->body));
    case 429:
      return EnrollPollResponse{.status = "slow_down"};
    case 400:
    case 401:
      return base::Fail(ErrUnauthorized);
    default:
      return base::Fail(base::Errorf("enroll poll failed: status %d", r->status));
  }
}

base::Result<MeResponse> CentralClient::GetMe(const base::Context& ctx,
                                              std::string_view token) const {
  auto r = Run(ctx, {.path = "/me", .token = token});
  if (!r) return base::Fail(Decoding(r.error(), "decode /me response"));
  // Tested before the general status check, which would otherwise turn a rejected token into a
  // plain "status 401" text that callers cannot match against ErrUnauthorized.
  if (r->status == 401) return base::Fail(ErrUnauthorized);
  if (r->status != 200) return base::Fail(base::Errorf("get /me failed: status %d", r->status));
  return DecodeMeResponse(base::AsText(r->body));
}

base::Result<std::vector<NodeMeta>> CentralClient::ListWorkspaceNodes(
    const base::Context& ctx, std::string_view token, std::string_view workspace_id) const {
  // The ID is encoded before it joins the path, so "A/B" is sent as "A%2FB" and stays one segment.
  // "." and ".." fail here, before any request is made.
  Q_ASSIGN_OR_RETURN(std::string workspace, PathSegment("workspace ID", workspace_id));
  auto r = Run(ctx, {.path = "/workspaces/" + workspace + "/nodes", .token = token});
  if (!r) return base::Fail(Decoding(r.error(), "decode nodes"));
  if (r->status == 401) return base::Fail(ErrUnauthorized);
  if (r->status != 200) return base::Fail(base::Errorf("list nodes failed: status %d", r->status));
  return DecodeNodeList(base::AsText(r->body));
}

base::Result<NodeMeta> CentralClient::GetNode(const base::Context& ctx, std::string_view token,
                                              std::string_view node_id) const {
  Q_ASSIGN_OR_RETURN(std::string node, PathSegment("node ID", node_id));
  auto r = Run(ctx, {.path = "/nodes/" + node, .token = token});
  if (!r) return base::Fail(Decoding(r.error(), "decode node"));
  if (r->status == 401) return base::Fail(ErrUnauthorized);
  // Like the 401 above it, this must come before the general check, or a missing node would read
  // as "status 404".
  if (r->status == 404) return base::Fail(base::Error("not found"));
  if (r->status != 200) return base::Fail(base::Errorf("get node failed: status %d", r->status));
  return DecodeNode(base::AsText(r->body));
}

}  // namespace quorlet::cmd::console
