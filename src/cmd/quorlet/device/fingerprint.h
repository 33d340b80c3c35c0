// The short fingerprint of a device's public key that the operator compares
// with the new device's screen before approving it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::cmd {

// The first 10 bytes of the SHA-256 of the 32 key bytes in base32 with the
// alphabet "0123456789ABCDEFGHJKMNPQRSTVWXYZ", as XXXX-XXXX-XXXX-XXXX. The
// key text must be strict unpadded base64url of 32 bytes.
base::Result<std::string> KeyFingerprint(std::string_view public_key);

}  // namespace quorlet::cmd
