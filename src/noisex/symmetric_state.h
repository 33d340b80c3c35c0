// The Noise symmetric state over SHA-256: chaining key, handshake hash and
// the cipher that encrypts handshake payloads.
#pragma once

#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/hash.h"
#include "noisex/cipher_state.h"

namespace quorlet::noisex {

class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);
  ~SymmetricState();
  SymmetricState(const SymmetricState&) = delete;
  SymmetricState& operator=(const SymmetricState&) = delete;

  void MixKey(base::ByteView input_key_material);
  void MixHash(base::ByteView data);
  base::Result<base::Bytes> EncryptAndHash(base::ByteView plaintext);
  base::Result<base::Bytes> DecryptAndHash(base::ByteView ciphertext);
  // The initiator's sending cipher first, then the responder's.
  std::pair<CipherState, CipherState> Split();

  const crypto::Sha256Digest& HandshakeHash() const { return h_; }

 private:
  crypto::Sha256Digest ck_{};
  crypto::Sha256Digest h_{};
  CipherState cipher_;
};

}  // namespace quorlet::noisex
