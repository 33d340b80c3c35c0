// The check of every public key an entry brings into the chain.
#pragma once

#include <string_view>

#include "base/result.h"

namespace quorlet::trust {

// Refuses, as kTrustID, a key text that is no strict 32-byte base64url, a
// non-canonical point encoding (y >= 2^255 - 19) and the encodings of the
// eight points of small order, whatever the sign bit.
base::Status ChainPublicKey(std::string_view key_text);

}  // namespace quorlet::trust
