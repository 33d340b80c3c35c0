// The device's side of the Noise IK handshake, for tests that need a real
// peer of the node's responder: it writes message 1 with the real prologue
// and a signed session-open object, reads message 2 and then seals and opens
// transport messages as the device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/result.h"
#include "crypto/x25519.h"
#include "noisex/cipher_state.h"
#include "noisex/key_pair.h"
#include "noisex/symmetric_state.h"
#include "noisex/testing/test_device.h"

namespace quorlet::noisex::testing {

class Initiator {
 public:
  // A handshake with any prologue and given keys.
  Initiator(base::ByteView prologue, KeyPair static_key, KeyPair ephemeral,
            const crypto::X25519Key& remote_static);
  Initiator(const Initiator&) = delete;
  Initiator& operator=(const Initiator&) = delete;

  // The device's handshake with a node for one session ID text, with the
  // node's prologue and a fresh ephemeral key.
  static base::Result<std::unique_ptr<Initiator>> New(const TestDevice& device,
                                                      std::string_view node_id,
                                                      const crypto::X25519Key& node_static,
                                                      std::string_view sid);

  // The session-open members that match a handshake made by New, at `now`.
  OpenFields Fields(base::WallTime now) const;

  base::Result<base::Bytes> WriteMessage1(base::ByteView payload);
  // Message 1 carrying the object of Fields(now), signed by the device.
  base::Result<base::Bytes> WriteOpen(base::WallTime now,
                                      std::optional<std::string> user = std::nullopt);
  // The status payload of message 2; the transport ciphers are ready after it.
  base::Result<base::Bytes> ReadMessage2(base::ByteView message);

  // Device to node.
  base::Result<base::Bytes> Seal(std::string_view plaintext);
  // Node to device.
  base::Result<std::string> Open(base::ByteView ciphertext);

  const crypto::Sha256Digest& HandshakeHash() const { return symmetric_.HandshakeHash(); }
  const KeyPair& Ephemeral() const { return ephemeral_; }

 private:
  base::Status MixDH(const KeyPair& local, base::ByteView remote);

  SymmetricState symmetric_;
  KeyPair static_key_;
  KeyPair ephemeral_;
  crypto::X25519Key remote_static_;
  CipherState send_;
  CipherState recv_;
  // Set by New.
  TestDevice device_;
  std::string node_id_;
  std::string sid_;
};

}  // namespace quorlet::noisex::testing
