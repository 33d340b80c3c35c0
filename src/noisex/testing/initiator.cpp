/*
 * Plays the initiator's side of a Noise IK handshake in tests, and the transport messages after
 * it. Message 1 is written first, either with a payload of the caller's or, through WriteOpen,
 * with a signed open text; ReadMessage2 then completes the handshake, and Seal and Open work from
 * there on. All handshake steps advance one symmetric state, so each message is handled once and
 * in this order.
 */
#include "noisex/testing/initiator.h"

#include "base/time.h"
#include "base/zero.h"
#include "noisex/checked_dh.h"
#include "noisex/handshake.h"
#include "noisex/ik_responder.h"
#include "noisex/session.h"
#include "sig/sig.h"

namespace quorlet::noisex::testing {

Initiator::Initiator(base::ByteView prologue, KeyPair static_key, KeyPair ephemeral,
                     const crypto::X25519Key& remote_static)
    : symmetric_(ProtocolName()),
      static_key_(std::move(static_key)),
      ephemeral_(std::move(ephemeral)),
      remote_static_(remote_static) {
  // Neither value is sent in the handshake messages: the prologue is agreed beforehand, and IK
  // assumes that the initiator already knows the responder's static key. The responder must hash
  // the same two in the same order, or it can't decrypt message 1.
  symmetric_.MixHash(prologue);
  symmetric_.MixHash(remote_static_);
}

base::Result<std::unique_ptr<Initiator>> Initiator::New(const TestDevice& device,
                                                        std::string_view node_id,
                                                        const crypto::X25519Key& node_static,
                                                        std::string_view sid) {
  Q_ASSIGN_OR_RETURN(KeyPair ephemeral, GenerateKey());
  const std::string prologue = Prologue(node_id, sid);
  auto initiator = std::make_unique<Initiator>(base::AsBytes(prologue), device.static_key,
                                               std::move(ephemeral), node_static);
  // The constructor doesn't take these, so Fields and WriteOpen need an Initiator made by New.
  initiator->device_ = device;
  initiator->node_id_ = node_id;
  initiator->sid_ = sid;
  return initiator;
}

OpenFields Initiator::Fields(base::WallTime now) const {
  OpenFields fields;
  fields.node = node_id_;
  fields.sid = sid_;
  fields.dev = device_.id;
  fields.ts = base::FormatRFC3339Seconds(now);
  // These are the same two public keys that message 1 carries, the ephemeral in the clear and the
  // static one encrypted.
  fields.eph = sig::Encode(ephemeral_.Public());
  fields.sx = sig::Encode(static_key_.Public());
  return fields;
}

base::Status Initiator::MixDH(const KeyPair& local, base::ByteView remote) {
  // A refused exchange returns before MixKey, so no key is derived from it.
  Q_ASSIGN_OR_RETURN(crypto::X25519Key shared,
                     CheckedDH::DH(base::AsBytes(local.Private().Reveal()), remote));
  symmetric_.MixKey(shared);
  base::SecureZero(shared);
  return {};
}

base::Result<base::Bytes> Initiator::WriteMessage1(base::ByteView payload) {
  const crypto::X25519Key e = ephemeral_.Public();
  // The message is the 32-byte ephemeral key, the encrypted static key and the encrypted payload.
  // With a 16-byte tag on each encrypted part, a 100-byte payload gives 32 + 48 + 116 = 196 bytes.
  base::Bytes message(e.begin(), e.end());
  symmetric_.MixHash(e);
  // The es exchange must come before the static key is encrypted, since it gives the cipher its
  // first key.
  Q_TRY(MixDH(ephemeral_, remote_static_));
  const crypto::X25519Key s = static_key_.Public();
  Q_ASSIGN_OR_RETURN(base::Bytes encrypted_static, symmetric_.EncryptAndHash(s));
  message.insert(message.end(), encrypted_static.begin(), encrypted_static.end());
  // The ss exchange rekeys the cipher, so the payload's key also depends on the initiator's static
  // key.
  Q_TRY(MixDH(static_key_, remote_static_));
  Q_ASSIGN_OR_RETURN(base::Bytes body, symmetric_.EncryptAndHash(payload));
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

base::Result<base::Bytes> Initiator::WriteOpen(base::WallTime now,
                                               std::optional<std::string> user) {
  OpenFields fields = Fields(now);
  fields.user = std::move(user);
  Q_ASSIGN_OR_RETURN(std::string text, SignOpen(device_, fields));
  return WriteMessage1(base::AsBytes(text));
}

base::Result<base::Bytes> Initiator::ReadMessage2(base::ByteView message) {
  // The shortest message is an ephemeral key and the tag of an empty payload. The check also keeps
  // `first(32)` within the message.
  if (message.size() < 32 + crypto::kAesGcmTagSize) return Refuse("noise_decrypt");
  base::ByteView remote_ephemeral = message.first(32);
  symmetric_.MixHash(remote_ephemeral);
  // The ee exchange comes first, then se. Each builds on the chaining key left by the one before,
  // so swapping them would give a different key and the payload would not decrypt.
  Q_TRY(MixDH(ephemeral_, remote_ephemeral));
  Q_TRY(MixDH(static_key_, remote_ephemeral));
  Q_ASSIGN_OR_RETURN(base::Bytes payload, symmetric_.DecryptAndHash(message.subspan(32)));
  // Reached only once the payload has decrypted, so after a failed message 2 Seal and Open still
  // refuse with "noise_state". Split returns the initiator's sending cipher first, which fixes the
  // order of this pair.
  std::tie(send_, recv_) = symmetric_.Split();
  return payload;
}

base::Result<base::Bytes> Initiator::Seal(std::string_view plaintext) {
  if (!send_.HasKey()) return Refuse("noise_state");
  return send_.EncryptWithAd({}, base::AsBytes(plaintext));
}

base::Result<std::string> Initiator::Open(base::ByteView ciphertext) {
  if (!recv_.HasKey()) return Refuse("noise_state");
  // Noise counts nonces on each side instead of sending them, so messages have to be opened in the
  // order in which they were sealed.
  Q_ASSIGN_OR_RETURN(base::Bytes plaintext, recv_.DecryptWithAd({}, ciphertext));
  return std::string(base::AsText(plaintext));
}

}  // namespace quorlet::noisex::testing
