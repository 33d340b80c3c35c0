// X25519 (RFC 7748) over OpenSSL.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/errors.h"

namespace quorlet::crypto {

using X25519Key = std::array<uint8_t, 32>;

inline const base::Error kErrX25519{"crypto: x25519 failed"};

// The public key of a 32-byte private key.
base::Result<X25519Key> X25519PublicFromPrivate(base::ByteView private_key);
// The shared secret; fails for wrong sizes and for an all-zero result
// (a low-order peer key).
base::Result<X25519Key> X25519(base::ByteView private_key, base::ByteView peer_public);
// A fresh key pair from the system random source.
base::Status X25519Generate(X25519Key& private_key, X25519Key& public_key);

}  // namespace quorlet::crypto
