// AES-256-GCM with 12-byte nonces and 16-byte tags over OpenSSL. One
// instance keeps its key schedule; it is not safe for concurrent use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"

namespace quorlet::crypto {

inline constexpr size_t kAesGcmTagSize = 16;
using AesGcmNonce = std::array<uint8_t, 12>;

inline const base::Error kErrAesGcmOpen{"crypto: aes-gcm authentication failed"};

class AesGcm {
 public:
  // The key must be 32 bytes.
  static base::Result<std::unique_ptr<AesGcm>> New(base::ByteView key);
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Appends ciphertext and tag (plaintext size + 16 bytes) to out.
  base::Status Seal(const AesGcmNonce& nonce, base::ByteView ad, base::ByteView plaintext,
                    base::Bytes& out);
  // Appends the plaintext to out; kErrAesGcmOpen when the tag does not verify
  // (out is then left as it was).
  base::Status Open(const AesGcmNonce& nonce, base::ByteView ad, base::ByteView ciphertext,
                    base::Bytes& out);

 private:
  AesGcm();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorlet::crypto
