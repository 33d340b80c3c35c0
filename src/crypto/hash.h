// SHA-256, HMAC-SHA-256 and BLAKE2b-512 over OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"

namespace quorlet::crypto {

using Sha256Digest = std::array<uint8_t, 32>;
using Blake2b512Digest = std::array<uint8_t, 64>;

Sha256Digest Sha256(base::ByteView data);
Sha256Digest HmacSha256(base::ByteView key, base::ByteView data);
Blake2b512Digest Blake2b512(base::ByteView data);

// Incremental SHA-256, for hashing data that arrives in pieces.
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

  void Update(base::ByteView data);
  // The digest of what was hashed so far; hashing may go on.
  Sha256Digest Sum() const;
  // The digest, after which the hasher starts a new message: one hasher
  // can serve many short messages without being set up for each.
  Sha256Digest Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlet::crypto
