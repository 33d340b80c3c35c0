/*
 * Makes X25519 key pairs: GenerateKey draws a random private key and hands it to ImportKey, which
 * derives the public half, so both ways build a pair alike.
 */
#include "noisex/key_pair.h"

#include "base/bytes.h"
#include "base/zero.h"
#include "crypto/random.h"
#include "noisex/session.h"

namespace quorlet::noisex {

std::ostream& operator<<(std::ostream& os, const KeyPair&) { return os << secret::kRedacted; }

base::Result<KeyPair> GenerateKey() {
  crypto::X25519Key private_key{};
  // Wipes the local array on each way out; the key lives on only in the returned pair.
  base::ZeroOnExit zero(private_key);
  if (!crypto::RandomBytes(private_key)) return Refuse("noise_generate");
  return ImportKey(secret::Secret(std::string(base::AsText(private_key))));
}

base::Result<KeyPair> ImportKey(const secret::Secret& private_key) {
  base::Bytes copy = base::ToBytes(private_key.Reveal());
  base::ZeroOnExit zero(copy);
  auto public_key = crypto::X25519PublicFromPrivate(copy);
  if (!public_key) return Refuse("noise_key");
  return KeyPair(private_key, *public_key);
}

}  // namespace quorlet::noisex
