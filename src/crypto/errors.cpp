/*
 * Compares two buffers, returning early only on a length mismatch, so timing does not tell where
 * bytes differ.
 */
#include "crypto/errors.h"

#include <openssl/crypto.h>

namespace quorlet::crypto {

bool ConstantTimeEqual(base::ByteView a, base::ByteView b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorlet::crypto
