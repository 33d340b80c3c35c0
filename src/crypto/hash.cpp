/*
 * Computes one-shot digests and a resumable SHA-256. The results are plain arrays with no room for
 * an error, so a failed digest aborts the process. The SHA-256 and HMAC code shares one fetched
 * algorithm object. The hasher keeps its running state in an OpenSSL context that is primed on
 * construction and again by Finish, so Update may follow either directly.
 */
#include "crypto/hash.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>

namespace quorlet::crypto {

namespace {

// Fetched once: looking the algorithm up on every call costs more than
// hashing a message of a few hundred bytes.
const EVP_MD* Sha256Algorithm() {
  // Initialised once, even with several threads calling, and kept until the process exits.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (md == nullptr) std::abort();
  return md;
}

}  // namespace

Sha256Digest Sha256(base::ByteView data) {
  Sha256Digest out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, Sha256Algorithm(), nullptr) != 1) {
    std::abort();
  }
  return out;
}

Sha256Digest HmacSha256(base::ByteView key, base::ByteView data) {
  Sha256Digest out;
  unsigned int len = 0;
  // With valid arguments HMAC cannot fail; a failure here is a broken library.
  if (HMAC(Sha256Algorithm(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &len) == nullptr) {
    std::abort();
  }
  return out;
}

Blake2b512Digest Blake2b512(base::ByteView data) {
  Blake2b512Digest out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1) {
    std::abort();
  }
  return out;
}

struct Sha256Hasher::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256Hasher::Sha256Hasher() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, Sha256Algorithm(), nullptr) != 1) {
    std::abort();
  }
}
// Defaulted here, where Impl is complete, because unique_ptr needs its destructor. A moved-from
// hasher has a null impl_ and may only be destroyed or assigned to.
Sha256Hasher::~Sha256Hasher() = default;
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;

void Sha256Hasher::Update(base::ByteView data) {
  EVP_DigestUpdate(impl_->ctx, data.data(), data.size());
}

Sha256Digest Sha256Hasher::Sum() const {
  Sha256Hasher copy;
  // Finalising ends a context's message, so the copy is finished and this hasher's state stays
  // open for more data.
  if (EVP_MD_CTX_copy_ex(copy.impl_->ctx, impl_->ctx) != 1) std::abort();
  return copy.Finish();
}

Sha256Digest Sha256Hasher::Finish() {
  Sha256Digest out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 ||
      EVP_DigestInit_ex(impl_->ctx, Sha256Algorithm(), nullptr) != 1) {
    std::abort();
  }
  return out;
}

}  // namespace quorlet::crypto
