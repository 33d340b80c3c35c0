// The session layer's shared vocabulary: its error codes, the clock it reads,
// what Noise message 1 proved about the device's keys (Claims) and the
// admitted session that both daemons' checks return (Reservation).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/code.h"
#include "base/result.h"
#include "secret/secret.h"
#include "trust/clock.h"

namespace quorlet::noisex {

inline const base::CodeDomain kCodeDomain{"noisex"};
// A session error code; its error text is the code itself, and it crosses
// the local socket and reaches logs unchanged.
using Code = base::Code<kCodeDomain>;

// A session ID is 16 random bytes: raw in frames, base64url in objects.
inline constexpr size_t kSessionIDSize = 16;

// Whether `code` is one of the session layer's 22 codes.
bool IsSessionCode(std::string_view code);

// The failure carrying `code`; callers write the code literally so a search
// for it finds where it is raised.
inline std::unexpected<base::Error> Refuse(std::string_view code) {
  return base::Fail(Code(std::string(code)));
}

using Clock = trust::Clock;

// The device's keys as Noise message 1 proved them.
struct Claims {
  base::Bytes static_key;  // decrypted from message 1
  base::Bytes ephemeral;   // the first 32 bytes of message 1
};

// An admitted session.
struct Reservation {
  secret::Secret sid;               // unpadded base64url of the 16-byte ID
  std::string device;               // device ID
  std::optional<std::string> user;  // absent when the object asked for none
};

}  // namespace quorlet::noisex
