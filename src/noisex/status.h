// The node's status, the payload of Noise message 2.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::noisex {

// The JSON object's members, in the order they are written.
struct HandshakePayload {
  std::string node_time;  // whole-second UTC time
  int64_t trust_seq = 0;
  std::string trust_head;  // unpadded base64url of 32 bytes
  bool restricted = false;
  bool forked = false;
  std::string version;
  std::string latest_version;
};

// Checks a status text: "session_json", "session_time", "noise_encoding" or
// "noise_key".
base::Status ValidateStatus(std::string_view payload);

}  // namespace quorlet::noisex
