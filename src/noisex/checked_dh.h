// The Diffie-Hellman functions of one handshake: they hand out the ephemeral
// key made before the handshake exactly once, and refuse a shared secret of
// all zero bytes (a low-order peer key).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/x25519.h"
#include "noisex/key_pair.h"

namespace quorlet::noisex {

class CheckedDH {
 public:
  static constexpr std::string_view kDHName = "25519";
  static constexpr size_t kDHLen = 32;

  explicit CheckedDH(KeyPair ephemeral) : ephemeral_(std::move(ephemeral)) {}

  // The pre-made ephemeral key; "noise_state" from the second call on.
  base::Result<KeyPair> GenerateKeypair();
  // "noise_key" for keys that are not 32 bytes, "noise_dh" when X25519 fails
  // or gives zero.
  static base::Result<crypto::X25519Key> DH(base::ByteView private_key,
                                            base::ByteView public_key);

 private:
  KeyPair ephemeral_;
  bool used_ = false;
};

}  // namespace quorlet::noisex
