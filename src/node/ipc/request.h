// The server's reading of one request body: the envelope {"id","t","d"}
// and, per kind, exactly the data members that kind takes. Anything else
// is no request at all and gets no reply.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "secret/secret.h"
#include "wire/value.h"

namespace quorlet::node::ipc {

struct BeginRequest {
  secret::Secret session_open;  // the object's JSON text
  base::Bytes eph;               // 32 bytes
  base::Bytes initiator_static;  // 32 bytes
};

// An "rpc": the session it is for and the device's request map, unread.
struct SessionRPCRequest {
  secret::Secret sid;  // its form is the backend's to check
  wire::Map req;
};

struct EndRequest {
  secret::Secret sid;  // not yet checked
};

struct ApplyRequest {
  std::vector<base::Bytes> entries;  // at least one

  ApplyRequest() = default;
  ApplyRequest(ApplyRequest&&) = default;
  ApplyRequest& operator=(ApplyRequest&&) = default;
  ~ApplyRequest();
};

struct SyncRequest {
  base::WallTime last_sync;
};

struct Request {
  uint64_t id = 0;
  std::variant<BeginRequest, SessionRPCRequest, EndRequest, ApplyRequest, SyncRequest> data;

  // Only an "rpc" answered with an error keeps its connection.
  bool IsRPC() const { return std::holds_alternative<SessionRPCRequest>(data); }
};

// Nothing for a body that is no well-formed request. What the decoded body
// held besides the request is zeroed before this returns.
std::optional<Request> DecodeRequest(base::ByteView body);

}  // namespace quorlet::node::ipc
