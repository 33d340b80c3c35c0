#include "noisex/checked_dh.h"

#include "noisex/session.h"

namespace quorlet::noisex {

base::Result<KeyPair> CheckedDH::GenerateKeypair() {
  if (used_) return Refuse("noise_state");
  used_ = true;
  return ephemeral_;
}

base::Result<crypto::X25519Key> CheckedDH::DH(base::ByteView private_key,
                                              base::ByteView public_key) {
  if (private_key.size() != kDHLen || public_key.size() != kDHLen) return Refuse("noise_key");
  // The crypto layer refuses an all-zero secret itself and never returns one.
  auto shared = crypto::X25519(private_key, public_key);
  if (!shared) return Refuse("noise_dh");
  return *shared;
}

}  // namespace quorlet::noisex
