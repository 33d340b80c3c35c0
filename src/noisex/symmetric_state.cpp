/*
 * Carries the secrets and the transcript of a Noise handshake. MixKey folds each shared secret
 * into the chaining key and rekeys the cipher, while MixHash folds in public data, and the running
 * hash is the associated data of each encryption. Both sides must therefore make matching calls in
 * the same order, or the next decryption fails. Split comes last and derives the two transport
 * ciphers from the chaining key.
 */
#include "noisex/symmetric_state.h"

#include <algorithm>

#include "base/zero.h"

namespace quorlet::noisex {
namespace {

// HKDF with two outputs, chaining key as salt.
std::pair<crypto::Sha256Digest, crypto::Sha256Digest> Hkdf2(const crypto::Sha256Digest& ck,
                                                            base::ByteView ikm) {
  crypto::Sha256Digest temp = crypto::HmacSha256(ck, ikm);
  base::ZeroOnExit zero_temp(temp);
  const uint8_t one = 0x01;
  crypto::Sha256Digest out1 = crypto::HmacSha256(temp, base::ByteView(&one, 1));
  std::array<uint8_t, 33> next{};
  base::ZeroOnExit zero_next(next);
  std::copy(out1.begin(), out1.end(), next.begin());
  // The second HKDF block is the HMAC of the first output followed by the counter byte 2, hence 32
  // + 1 bytes.
  next[32] = 0x02;
  return {out1, crypto::HmacSha256(temp, next)};
}

}  // namespace

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // A name of up to 32 bytes is used as it is, and `h_` starts zeroed, so the rest is zero
  // padding; a name of 33 bytes is hashed instead.
  if (protocol_name.size() <= h_.size()) {
    std::copy(protocol_name.begin(), protocol_name.end(), h_.begin());
  } else {
    h_ = crypto::Sha256(base::AsBytes(protocol_name));
  }
  ck_ = h_;
}

SymmetricState::~SymmetricState() {
  base::SecureZero(ck_);
  base::SecureZero(h_);
}

void SymmetricState::MixKey(base::ByteView input_key_material) {
  auto [ck, key] = Hkdf2(ck_, input_key_material);
  ck_ = ck;
  cipher_.InitializeKey(key);
  base::SecureZero(ck);
  base::SecureZero(key);
}

void SymmetricState::MixHash(base::ByteView data) {
  crypto::Sha256Hasher hasher;
  hasher.Update(h_);
  hasher.Update(data);
  h_ = hasher.Finish();
}

base::Result<base::Bytes> SymmetricState::EncryptAndHash(base::ByteView plaintext) {
  Q_ASSIGN_OR_RETURN(base::Bytes ciphertext, cipher_.EncryptWithAd(h_, plaintext));
  // The hash takes the ciphertext, which both sides have, and only after encryption: the
  // associated data must be the hash as it stood before this message.
  MixHash(ciphertext);
  return ciphertext;
}

base::Result<base::Bytes> SymmetricState::DecryptAndHash(base::ByteView ciphertext) {
  // When decryption fails, the return comes before MixHash, so the hash doesn't take in the
  // rejected ciphertext.
  Q_ASSIGN_OR_RETURN(base::Bytes plaintext, cipher_.DecryptWithAd(h_, ciphertext));
  MixHash(ciphertext);
  return plaintext;
}

std::pair<CipherState, CipherState> SymmetricState::Split() {
  auto [k1, k2] = Hkdf2(ck_, {});
  std::pair<CipherState, CipherState> out;
  out.first.InitializeKey(k1);
  out.second.InitializeKey(k2);
  base::SecureZero(k1);
  base::SecureZero(k2);
  return out;
}

}  // namespace quorlet::noisex
