// The console's answers as records, and their decoding. Each decoder takes
// a whole body and fails with the decoding error of its call, the cause
// kept; nothing of a partly decoded answer is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "secret/secret.h"
#include "trust/body.h"

namespace quorlet::cmd::console {

struct AuthorizeResponse {
  std::string cli_req_id;
  std::string poll_secret;
  std::string user_code;
  std::string verify_url;
  std::string verify_url_complete;
  int64_t expires_in = 0;
  int64_t interval = 0;
};

struct PollResponse {
  std::string status;
  std::string token;
  std::string expires_at;
};

struct EnrollResponse {
  std::string enroll_id;
  secret::Secret poll_secret;
  std::string user_code;
  std::string verify_url;
  std::string verify_url_complete;
  int64_t expires_in = 0;
  int64_t interval = 0;
};

struct EnrollPollResponse {
  std::string status;
  std::string ws;
  std::string node_id;
  // One trust entry per element, each the JSON text the console sent.
  std::vector<std::string> trust;
  std::vector<std::string> central_addrs;
  std::string relay_url;
};

struct UserWorkspace {
  std::string id;
  std::string name;
  std::string plan;
  int64_t node_limit = 0;
};

struct MeResponse {
  std::string id;
  std::string email;
  std::string display_name;
  std::string locale;
  std::vector<UserWorkspace> workspaces;
};

struct NodeMeta {
  std::string node_id;
  std::string name;
  std::vector<std::string> tags;
  std::string machine_hash;
  // The node's information object, as the JSON text the console sent.
  std::string info;
  std::string version;
  bool online = false;
  // None: never seen.
  std::optional<std::string> last_seen_at;
  std::string created_at;
};

struct PendingDevice {
  std::string pending_id;
  std::string pair_code;
  trust::DeviceRec device;
  base::WallTime expires_at;
  std::string status;
};

// The console's error answer; a member that does not decode stays empty.
struct APIErrorBody {
  std::string code;
  std::string msg_key;
};

// Whether a login token can travel in a header: a control character, a
// blank or DEL would end the header or split its value.
bool SendableToken(std::string_view token);

base::Result<AuthorizeResponse> DecodeAuthorizeResponse(std::string_view body);
// A token that could never be sent is refused here, before it is stored.
base::Result<PollResponse> DecodePollResponse(std::string_view body);
// The poll secret enters the record only as a Secret.
base::Result<EnrollResponse> DecodeEnrollResponse(std::string_view body);
base::Result<EnrollPollResponse> DecodeEnrollPollResponse(std::string_view body);
base::Result<MeResponse> DecodeMeResponse(std::string_view body);
base::Result<std::vector<NodeMeta>> DecodeNodeList(std::string_view body);
base::Result<NodeMeta> DecodeNode(std::string_view body);
// "expires_at" must be an RFC 3339 date-time.
base::Result<PendingDevice> DecodePendingDevice(std::string_view body);

// The error answer in the first 65536 bytes of body; a body that does not
// decode gives empty members.
APIErrorBody ReadAPIError(std::string_view body);

}  // namespace quorlet::cmd::console
