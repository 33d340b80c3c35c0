// The payload of a close node frame: why one side ends a device session.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::wire {

struct ClosePayload {
  std::string code;
  std::string reason;

  friend bool operator==(const ClosePayload&, const ClosePayload&) = default;
};

// The map {"code", "reason"}, at most kMaxMessageSize bytes.
base::Result<base::Bytes> EncodeClosePayload(std::string_view code, std::string_view reason);
base::Result<ClosePayload> DecodeClosePayload(base::ByteView data);

}  // namespace quorlet::wire
