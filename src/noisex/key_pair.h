// X25519 key pairs for the node's static key and each handshake's ephemeral.
#pragma once

#include <ostream>
#include <string>

#include "base/result.h"
#include "crypto/x25519.h"
#include "secret/secret.h"

namespace quorlet::noisex {

class KeyPair {
 public:
  // No key: the public half is 32 zero bytes.
  KeyPair() = default;
  KeyPair(secret::Secret private_key, const crypto::X25519Key& public_key)
      : private_(std::move(private_key)), public_(public_key) {}

  // The raw private key as it was given.
  const secret::Secret& Private() const { return private_; }
  crypto::X25519Key Public() const { return public_; }

  std::string String() const { return std::string(secret::kRedacted); }
  std::string DebugString() const { return std::string(secret::kRedacted); }

 private:
  secret::Secret private_;
  crypto::X25519Key public_{};
};

std::ostream& operator<<(std::ostream& os, const KeyPair& k);

// A new key pair from the system random source ("noise_generate").
base::Result<KeyPair> GenerateKey();
// The key pair of a raw 32-byte X25519 private key ("noise_key").
base::Result<KeyPair> ImportKey(const secret::Secret& private_key);

}  // namespace quorlet::noisex
