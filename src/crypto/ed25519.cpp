/*
 * Derives public keys, signs and verifies by building an OpenSSL key object from raw bytes on each
 * call, so no state outlives a call and the owning handles free everything on every return path.
 * Derivation and signing report failure as an error, while verification turns every failure into
 * false.
 */
#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/owned.h"

namespace quorlet::crypto {

base::Result<Ed25519PublicKey> Ed25519PublicFromSeed(base::ByteView seed) {
  if (seed.size() != 32) return base::Fail(kErrInvalidSeed);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return base::Fail(kErrCrypto);
  Ed25519PublicKey pub;
  size_t len = pub.size();
  // len goes in as the buffer's capacity and comes back as the number of bytes written, so success
  // needs both checks.
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != pub.size()) {
    return base::Fail(kErrCrypto);
  }
  return pub;
}

base::Result<Ed25519Signature> Ed25519Sign(base::ByteView seed, base::ByteView message) {
  if (seed.size() != 32) return base::Fail(kErrInvalidSeed);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing; naming one makes the init
  // fail.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return base::Fail(kErrCrypto);
  }
  Ed25519Signature sig;
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != sig.size()) {
    return base::Fail(kErrCrypto);
  }
  return sig;
}

bool Ed25519Verify(base::ByteView public_key, base::ByteView message, base::ByteView signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                       public_key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // A mismatch gives 0 and other failures may be negative, so only 1 counts as valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

}  // namespace quorlet::crypto
