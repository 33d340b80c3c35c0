// The AESGCM cipher of the Noise framework: one key, one message counter,
// nonce = four zero bytes then the counter in big-endian order. The
// handshake's symmetric state and the device-side test peer use it directly;
// the session transport shares its message cipher.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/aes_gcm.h"

namespace quorlet::noisex {

using CipherKey = std::array<uint8_t, 32>;

struct MessageCipher {
  std::unique_ptr<crypto::AesGcm> gcm;
  crypto::AesGcmNonce nonce;
};

// The cipher for one message under `key` and `counter`: "noise_state" for the
// reserved counter 2^64 − 1, "noise_key" for a key AES refuses, "noise_crypto"
// when GCM cannot be built.
base::Result<MessageCipher> TransportCipher(base::ByteView key, uint64_t counter);

// The two halves of TransportCipher, for a cipher kept across messages: the
// nonce of `counter`, and the GCM of `key`.
base::Result<crypto::AesGcmNonce> MessageNonce(uint64_t counter);
base::Result<std::unique_ptr<crypto::AesGcm>> MessageGcm(base::ByteView key);

class CipherState {
 public:
  CipherState() = default;
  CipherState(const CipherState& other) = default;
  CipherState& operator=(const CipherState& other) = default;
  ~CipherState();

  void InitializeKey(const CipherKey& key);
  bool HasKey() const { return has_key_; }
  const CipherKey& Key() const { return key_; }

  // Without a key the plaintext passes unchanged.
  base::Result<base::Bytes> EncryptWithAd(base::ByteView ad, base::ByteView plaintext);
  // "noise_decrypt" when the tag does not verify; the counter then stays.
  base::Result<base::Bytes> DecryptWithAd(base::ByteView ad, base::ByteView ciphertext);

 private:
  CipherKey key_{};
  bool has_key_ = false;
  uint64_t nonce_ = 0;
};

}  // namespace quorlet::noisex
