/*
 * Derives public keys, computes shared secrets and generates key pairs through OpenSSL, with fresh
 * key objects on each call. X25519Generate draws the private key from RandomBytes and passes it to
 * X25519PublicFromPrivate, so the pair always comes from the same bytes.
 */
#include "crypto/x25519.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/owned.h"
#include "crypto/random.h"

namespace quorlet::crypto {

base::Result<X25519Key> X25519PublicFromPrivate(base::ByteView private_key) {
  if (private_key.size() != 32) return base::Fail(kErrX25519);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  if (!key) return base::Fail(kErrX25519);
  X25519Key pub;
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != 32) {
    return base::Fail(kErrX25519);
  }
  return pub;
}

base::Result<X25519Key> X25519(base::ByteView private_key, base::ByteView peer_public) {
  if (private_key.size() != 32 || peer_public.size() != 32) return base::Fail(kErrX25519);
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
  if (!key || !peer) return base::Fail(kErrX25519);
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1) {
    return base::Fail(kErrX25519);
  }
  X25519Key shared;
  size_t len = shared.size();
  if (EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32) {
    return base::Fail(kErrX25519);
  }
  // ORs all 32 bytes together without an early exit, so the loop's length does not depend on the
  // secret. One byte of 0x01 is enough to leave any at 1.
  uint8_t any = 0;
  for (uint8_t b : shared) any |= b;
  if (any == 0) return base::Fail(kErrX25519);
  return shared;
}

base::Status X25519Generate(X25519Key& private_key, X25519Key& public_key) {
  // Any 32 random bytes will do, since X25519 clamps the scalar when using it. The private key is
  // written first, so it is already overwritten if deriving the public key fails.
  Q_TRY(RandomBytes(private_key));
  Q_ASSIGN_OR_RETURN(public_key, X25519PublicFromPrivate(private_key));
  return {};
}

}  // namespace quorlet::crypto
