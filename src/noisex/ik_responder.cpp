/*
 * Runs the responder half of a Noise IK handshake as a fixed sequence: the constructor hashes the
 * prologue and the responder's static public key, ReadMessage1 runs once, then WriteMessage2 once,
 * with step_ keeping the two apart. Both feed symmetric_, whose hash and key depend on what was
 * mixed in before, so the mixing steps must stay in their exact order.
 */
#include "noisex/ik_responder.h"

#include <algorithm>

#include "base/zero.h"
#include "noisex/session.h"

namespace quorlet::noisex {
namespace {

constexpr size_t kKeyLen = CheckedDH::kDHLen;
constexpr size_t kTagLen = crypto::kAesGcmTagSize;

}  // namespace

std::string ProtocolName() {
  return "Noise_IK_" + std::string(CheckedDH::kDHName) + "_AESGCM_SHA256";
}

IkResponder::IkResponder(base::ByteView prologue, const KeyPair& static_key, CheckedDH dh)
    : symmetric_(ProtocolName()),
      dh_(std::move(dh)),
      static_private_(base::ToBytes(static_key.Private().Reveal())) {
  symmetric_.MixHash(prologue);
  // The initiator must know this key beforehand and hash it at the same point, or the first tag
  // fails.
  symmetric_.MixHash(static_key.Public());
}

IkResponder::~IkResponder() { base::SecureZero(static_private_); }

base::Status IkResponder::MixDH(base::ByteView private_key, base::ByteView public_key) {
  Q_ASSIGN_OR_RETURN(crypto::X25519Key shared, CheckedDH::DH(private_key, public_key));
  symmetric_.MixKey(shared);
  base::SecureZero(shared);
  return {};
}

base::Result<base::Bytes> IkResponder::ReadMessage1(base::ByteView message) {
  if (step_ != 0) return Refuse("noise_state");
  // Advanced before parsing, so a message that fails halfway cannot be retried on a state that
  // already absorbed part of it.
  step_ = 1;
  // With 32-byte keys and 16-byte tags this is 96 bytes, the size of a message with an empty
  // payload; the subspans below rely on it.
  if (message.size() < kKeyLen + kKeyLen + kTagLen + kTagLen) return Refuse("noise_decrypt");
  // e
  remote_ephemeral_.assign(message.begin(), message.begin() + kKeyLen);
  symmetric_.MixHash(remote_ephemeral_);
  // es
  Q_TRY(MixDH(static_private_, remote_ephemeral_));
  // s
  Q_ASSIGN_OR_RETURN(remote_static_,
                     symmetric_.DecryptAndHash(message.subspan(kKeyLen, kKeyLen + kTagLen)));
  // ss
  Q_TRY(MixDH(static_private_, remote_static_));
  return symmetric_.DecryptAndHash(message.subspan(kKeyLen + kKeyLen + kTagLen));
}

base::Result<base::Bytes> IkResponder::WriteMessage2(base::ByteView payload) {
  if (step_ != 1 || remote_static_.size() != kKeyLen) return Refuse("noise_state");
  step_ = 2;
  // e
  Q_ASSIGN_OR_RETURN(KeyPair ephemeral, dh_.GenerateKeypair());
  const crypto::X25519Key ephemeral_public = ephemeral.Public();
  base::Bytes message(ephemeral_public.begin(), ephemeral_public.end());
  symmetric_.MixHash(ephemeral_public);
  base::ByteView ephemeral_private = base::AsBytes(ephemeral.Private().Reveal());
  // ee
  Q_TRY(MixDH(ephemeral_private, remote_ephemeral_));
  // se
  Q_TRY(MixDH(ephemeral_private, remote_static_));
  Q_ASSIGN_OR_RETURN(base::Bytes body, symmetric_.EncryptAndHash(payload));
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

}  // namespace quorlet::noisex
