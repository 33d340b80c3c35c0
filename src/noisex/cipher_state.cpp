/*
 * Encrypts and decrypts messages with AES-GCM under one key and a nonce derived from a message
 * counter. Each keyed call builds its cipher anew from the current key and counter, and the
 * counter moves on only after success, so both ends must handle messages in the same order. Before
 * a key is set, data passes through and the counter stands still.
 */
#include "noisex/cipher_state.h"

#include <limits>

#include "base/zero.h"
#include "noisex/session.h"

namespace quorlet::noisex {

base::Result<crypto::AesGcmNonce> MessageNonce(uint64_t counter) {
  if (counter == std::numeric_limits<uint64_t>::max()) return Refuse("noise_state");
  crypto::AesGcmNonce nonce{};
  // Bytes 0 to 3 stay zero; counter 258 puts 1 in nonce[10] and 2 in nonce[11].
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  return nonce;
}

base::Result<std::unique_ptr<crypto::AesGcm>> MessageGcm(base::ByteView key) {
  if (key.size() != 32) return Refuse("noise_key");
  CipherKey copy{};
  base::ZeroOnExit zero(copy);
  std::copy(key.begin(), key.end(), copy.begin());
  auto gcm = crypto::AesGcm::New(copy);
  if (!gcm) return Refuse("noise_crypto");
  return std::move(*gcm);
}

base::Result<MessageCipher> TransportCipher(base::ByteView key, uint64_t counter) {
  Q_ASSIGN_OR_RETURN(crypto::AesGcmNonce nonce, MessageNonce(counter));
  Q_ASSIGN_OR_RETURN(std::unique_ptr<crypto::AesGcm> gcm, MessageGcm(key));
  return MessageCipher{std::move(gcm), nonce};
}

CipherState::~CipherState() { base::SecureZero(key_); }

void CipherState::InitializeKey(const CipherKey& key) {
  key_ = key;
  has_key_ = true;
  // Counting restarts here, so setting a key again that has already encrypted messages would
  // repeat its nonces.
  nonce_ = 0;
}

base::Result<base::Bytes> CipherState::EncryptWithAd(base::ByteView ad,
                                                     base::ByteView plaintext) {
  if (!has_key_) return base::Bytes(plaintext.begin(), plaintext.end());
  Q_ASSIGN_OR_RETURN(MessageCipher cipher, TransportCipher(key_, nonce_));
  base::Bytes out;
  out.reserve(plaintext.size() + crypto::kAesGcmTagSize);
  if (!cipher.gcm->Seal(cipher.nonce, ad, plaintext, out)) return Refuse("noise_crypto");
  // Must advance before the next Seal, because GCM breaks when a nonce is reused under the same
  // key.
  ++nonce_;
  return out;
}

base::Result<base::Bytes> CipherState::DecryptWithAd(base::ByteView ad,
                                                     base::ByteView ciphertext) {
  if (!has_key_) return base::Bytes(ciphertext.begin(), ciphertext.end());
  Q_ASSIGN_OR_RETURN(MessageCipher cipher, TransportCipher(key_, nonce_));
  base::Bytes out;
  out.reserve(ciphertext.size());
  if (!cipher.gcm->Open(cipher.nonce, ad, ciphertext, out)) return Refuse("noise_decrypt");
  ++nonce_;
  return out;
}

}  // namespace quorlet::noisex
