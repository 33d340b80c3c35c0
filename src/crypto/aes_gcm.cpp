/*
 * Seals and opens messages with AES-256-GCM through two OpenSSL contexts, one for each direction.
 * New() loads the key into both, and each later call sets only a nonce, so the key schedule is
 * computed once for a direction. Output is appended to the caller's buffer, which is cut back to
 * its old length on failure.
 */
#include "crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

#include "crypto/errors.h"

namespace quorlet::crypto {

struct AesGcm::Impl {
  EVP_CIPHER_CTX* enc = nullptr;
  EVP_CIPHER_CTX* dec = nullptr;
  ~Impl() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
};

AesGcm::AesGcm() : impl_(std::make_unique<Impl>()) {}
AesGcm::~AesGcm() = default;

base::Result<std::unique_ptr<AesGcm>> AesGcm::New(base::ByteView key) {
  if (key.size() != 32) return base::Fail(kErrCrypto);
  std::unique_ptr<AesGcm> gcm(new AesGcm());
  gcm->impl_->enc = EVP_CIPHER_CTX_new();
  gcm->impl_->dec = EVP_CIPHER_CTX_new();
  // On failure the destructor of `gcm` frees whichever contexts exist; EVP_CIPHER_CTX_free accepts
  // null.
  if (!gcm->impl_->enc || !gcm->impl_->dec ||
      EVP_EncryptInit_ex(gcm->impl_->enc, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(gcm->impl_->dec, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    return base::Fail(kErrCrypto);
  }
  return gcm;
}

// The caller must give a new nonce for each message under one key. `plaintext` and `ad` must not
// point into `out`, as the resize may move its storage.
base::Status AesGcm::Seal(const AesGcmNonce& nonce, base::ByteView ad, base::ByteView plaintext,
                          base::Bytes& out) {
  if (plaintext.size() > INT_MAX || ad.size() > INT_MAX) return base::Fail(kErrCrypto);
  EVP_CIPHER_CTX* c = impl_->enc;
  size_t start = out.size();
  out.resize(start + plaintext.size() + kAesGcmTagSize);
  int len = 0;
  // The null cipher and key keep those set by New(). Associated data goes in with a null output,
  // before the plaintext.
  bool ok = EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            (ad.empty() ||
             EVP_EncryptUpdate(c, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1) &&
            EVP_EncryptUpdate(c, out.data() + start, &len, plaintext.data(),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(c, out.data() + start + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize,
                                out.data() + start + plaintext.size()) == 1;
  if (!ok) {
    out.resize(start);
    return base::Fail(kErrCrypto);
  }
  return {};
}

base::Status AesGcm::Open(const AesGcmNonce& nonce, base::ByteView ad, base::ByteView ciphertext,
                          base::Bytes& out) {
  if (ciphertext.size() < kAesGcmTagSize) return base::Fail(kErrAesGcmOpen);
  if (ciphertext.size() > INT_MAX || ad.size() > INT_MAX) return base::Fail(kErrCrypto);
  EVP_CIPHER_CTX* c = impl_->dec;
  // The tag is the last 16 bytes: 32 bytes of input give a body of 16, and exactly 16 give an
  // empty body.
  size_t body = ciphertext.size() - kAesGcmTagSize;
  size_t start = out.size();
  out.resize(start + body);
  uint8_t tag[kAesGcmTagSize];
  std::copy(ciphertext.begin() + static_cast<std::ptrdiff_t>(body), ciphertext.end(), tag);
  int len = 0;
  bool ok = EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
            (ad.empty() ||
             EVP_DecryptUpdate(c, nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1) &&
            EVP_DecryptUpdate(c, out.data() + start, &len, ciphertext.data(),
                              static_cast<int>(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(c, out.data() + start + len, &len) == 1;
  if (!ok) {
    // The body is decrypted before the tag is checked, so unverified plaintext may already be in
    // `out`. It is wiped before the resize, which would only shorten the length and leave the
    // bytes in memory.
    OPENSSL_cleanse(out.data() + start, body);
    out.resize(start);
    return base::Fail(kErrAesGcmOpen);
  }
  return {};
}

}  // namespace quorlet::crypto
