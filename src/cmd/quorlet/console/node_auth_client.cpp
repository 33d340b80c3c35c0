/*
 * Makes the two console calls that are signed with the node's keys: looking up a pending device
 * and submitting a trust entry. Each describes its request as a CentralClient::Call; Do has the
 * console client build it, adds the signature headers and sends it. The status of the answer then
 * picks the result, and a body is read only for the statuses that the call lists.
 */
#include "cmd/quorlet/console/node_auth_client.h"

#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "cmd/quorlet/console/base_url.h"
#include "cmd/quorlet/console/errors.h"
#include "crypto/random.h"
#include "sig/sig.h"

namespace quorlet::cmd::console {

namespace http = node::platform::http;

namespace {

// Both signed calls read at most this much of an answer's body; a longer
// body is cut here, and what the cut leaves does not decode.
constexpr uint64_t kSignedBodyLimit = 65536;

}  // namespace

NodeAuthClient::NodeAuthClient(CentralClient console, node::net::NodeKeys keys,
                               std::function<base::WallTime()> now)
    : console_(std::move(console)), keys_(std::move(keys)), now_(std::move(now)) {}

NodeAuthClient NewNodeAuthClient(std::string_view builtin_url, node::net::NodeKeys keys,
                                 std::function<base::WallTime()> now) {
  // No base URL is passed, so QUORLET_CENTRAL_URL, when set and not empty, wins over builtin_url.
  return NodeAuthClient(NewCentralClient(builtin_url), std::move(keys), std::move(now));
}

base::Result<http::Response> NodeAuthClient::Do(const base::Context& ctx,
                                                const CentralClient::Call& call) const {
  Q_ASSIGN_OR_RETURN(http::Request request, console_.NewRequest(call));
  // Drawn anew for each request; if that fails, nothing is signed or sent.
  std::array<uint8_t, 32> nonce{};
  if (auto drawn = crypto::RandomBytes(nonce); !drawn) {
    return base::Fail(base::Errorf("node auth nonce: %w", drawn.error()));
  }
  auto signed_auth = keys_.SignAuth(nonce, now_());
  if (!signed_auth) return base::Fail(base::Errorf("sign node auth: %w", signed_auth.error()));
  request.headers.push_back({"node_id", keys_.node_id});
  // The time comes from the signing result and not from a second reading of now_, which could
  // differ from the time that was signed.
  request.headers.push_back({"ts", base::Format("%d", signed_auth->unix_ms)});
  request.headers.push_back({"nonce", sig::Encode(nonce)});
  request.headers.push_back({"sig", sig::Encode(signed_auth->signature)});
  return console_.Do(ctx, request);
}

base::Result<PendingDevice> NodeAuthClient::LookupPending(const base::Context& ctx,
                                                          std::string_view pair_code) const {
  Q_ASSIGN_OR_RETURN(std::string code, PathSegment("pair code", pair_code));
  auto r = Do(ctx, {.path = "/devices/pending/" + code,
                    .read_statuses = {200, 400, 404},
                    .body_limit = kSignedBodyLimit,
                    .cut_at_limit = true});
  if (!r) {
    // Failures before the headers go back unchanged, so ErrCentralUnreachable stays findable; the
    // rest concerns an answer whose status is known.
    if (!base::Is(r.error(), http::ErrBody)) return base::Fail(r.error());
    // The status decides: a 400 or 404 is not found whatever its body does.
    const std::optional<int> status = http::BodyFailureStatus(r.error());
    if (status == 400 || status == 404) return base::Fail(ErrPendingNotFound);
    return base::Fail(base::Errorf("decode pending device: %w", r.error()));
  }
  switch (r->status) {
    case 200:
      return DecodePendingDevice(base::AsText(r->body));
    case 400:
    case 404:
      if (ReadAPIError(base::AsText(r->body)).msg_key == "errors.pending_expired") {
        return base::Fail(ErrPendingExpired);
      }
      return base::Fail(ErrPendingNotFound);
    case 401:
      return base::Fail(ErrNodeAuthRejected);
    default:
      return base::Fail(base::Errorf("lookup pending device: status %d", r->status));
  }
}

base::Status NodeAuthClient::SubmitTrust(const base::Context& ctx, std::string_view workspace_id,
                                         std::string_view entry) const {
  // The entry is pasted into the body as text, so its bytes stay as the caller gave them: {"a":1}
  // becomes {"entry":{"a":1}}. This check keeps it to a single value; something like 1,"x":2 would
  // otherwise add a member beside "entry".
  if (!nlohmann::json::accept(entry)) {
    return base::Fail(base::Error("encode trust entry: not one JSON value"));
  }
  std::string body = "{\"entry\":";
  body.append(entry);
  body += '}';
  Q_ASSIGN_OR_RETURN(std::string workspace, PathSegment("workspace ID", workspace_id));
  auto r = Do(ctx, {.method = http::Method::kPost,
                    .path = "/workspaces/" + workspace + "/trust",
                    .json_body = std::move(body),
                    .read_statuses = {400},
                    .body_limit = kSignedBodyLimit,
                    .cut_at_limit = true});
  // A 400 whose body failed to arrive has no code to read.
  if (!r && !base::Is(r.error(), http::ErrBody)) return base::Fail(r.error());
  // Only a 400 has its body read, so a body failure implies that status.
  const int status = r ? r->status : 400;
  if (status == 200 || status == 201) return base::Ok();
  if (status == 400 && r) {
    std::string code = ReadAPIError(base::AsText(r->body)).code;
    // A 400 with any other code falls through to the plain status error.
    if (code.starts_with("trust_")) return base::Fail(TrustRejectedError{std::move(code)}.Err());
  }
  if (status == 401) return base::Fail(ErrNodeAuthRejected);
  return base::Fail(base::Errorf("submit trust entry: status %d", status));
}

}  // namespace quorlet::cmd::console
