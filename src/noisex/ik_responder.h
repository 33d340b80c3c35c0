// The responder's side of the Noise IK pattern over our symmetric state:
//   <- s
//   -> e, es, s, ss
//   <- e, ee, se
// It reads message 1, writes message 2 and splits into the two transport
// ciphers. The prologue, the static key and the DH functions (holding the
// ephemeral key) are given by the caller.
#pragma once

#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "noisex/checked_dh.h"
#include "noisex/cipher_state.h"
#include "noisex/key_pair.h"
#include "noisex/symmetric_state.h"

namespace quorlet::noisex {

// "Noise_IK_25519_AESGCM_SHA256".
std::string ProtocolName();

class IkResponder {
 public:
  IkResponder(base::ByteView prologue, const KeyPair& static_key, CheckedDH dh);
  ~IkResponder();
  IkResponder(const IkResponder&) = delete;
  IkResponder& operator=(const IkResponder&) = delete;

  // The decrypted payload of message 1.
  base::Result<base::Bytes> ReadMessage1(base::ByteView message);
  // Message 2 carrying `payload`; only after ReadMessage1 succeeded.
  base::Result<base::Bytes> WriteMessage2(base::ByteView payload);
  // The initiator-to-responder cipher first; only after WriteMessage2.
  std::pair<CipherState, CipherState> Split() { return symmetric_.Split(); }

  // The initiator's static key as message 1 revealed it.
  const base::Bytes& RemoteStatic() const { return remote_static_; }
  const crypto::Sha256Digest& HandshakeHash() const { return symmetric_.HandshakeHash(); }

 private:
  // Mixes DH(private_key, public_key) into the chaining key.
  base::Status MixDH(base::ByteView private_key, base::ByteView public_key);

  SymmetricState symmetric_;
  CheckedDH dh_;
  base::Bytes static_private_;
  base::Bytes remote_ephemeral_;
  base::Bytes remote_static_;
  int step_ = 0;  // messages handled so far
};

}  // namespace quorlet::noisex
