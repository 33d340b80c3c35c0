// Ed25519 (RFC 8032, pure, no context) over OpenSSL.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/errors.h"

namespace quorlet::crypto {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

inline const base::Error kErrInvalidSeed{"crypto: invalid ed25519 seed"};

// The public key of a 32-byte seed.
base::Result<Ed25519PublicKey> Ed25519PublicFromSeed(base::ByteView seed);
// Signs with the key expanded from a 32-byte seed.
base::Result<Ed25519Signature> Ed25519Sign(base::ByteView seed, base::ByteView message);
// False for a wrong signature, a wrong size or a key that is no curve point.
bool Ed25519Verify(base::ByteView public_key, base::ByteView message, base::ByteView signature);

}  // namespace quorlet::crypto
