// The transport cipher of one device session: seals what the node sends and
// opens what the device sends, one counter per direction, for at most 24
// hours from the start of the handshake. Any failure ends it for good.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "crypto/aes_gcm.h"
#include "noisex/cipher_state.h"
#include "noisex/session.h"
#include "secret/secret.h"

namespace quorlet::noisex {

inline constexpr size_t kMaxTransportPlaintext = 65519;
inline constexpr size_t kMaxTransportCiphertext = 65535;
inline constexpr auto kTransportLife = std::chrono::hours(24);

// Hands one sealed message on; called with the transport's lock held, so
// ciphertexts arrive in counter order.
using SendFunc = std::function<base::Status(const base::Context& ctx, base::ByteView ciphertext)>;

class Transport {
 public:
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  base::Status SendTo(const base::Context& ctx, std::string_view plaintext, const SendFunc& send);
  base::Result<std::string> Recv(const base::Context& ctx, base::ByteView ciphertext);
  void Close();

 private:
  Transport(const CipherState& send, const CipherState& recv, Clock& clock,
            base::WallTime started);
  friend std::unique_ptr<Transport> SplitTransport(const CipherState&, const CipherState&,
                                                   Clock&, base::WallTime);

  base::Status CheckLocked(const base::Context& ctx);
  // The GCM of one direction, built from its key at first use and kept: a
  // key schedule per message would cost more than sealing a small one.
  base::Result<crypto::AesGcm*> GcmLocked(std::unique_ptr<crypto::AesGcm>& gcm,
                                          const secret::Secret& key);
  void DestroyLocked();

  std::mutex mu_;
  secret::Secret send_;     // guarded by mu_; node to device
  secret::Secret recv_;     // guarded by mu_; device to node
  std::unique_ptr<crypto::AesGcm> send_gcm_;  // guarded by mu_; of send_
  std::unique_ptr<crypto::AesGcm> recv_gcm_;  // guarded by mu_; of recv_
  uint64_t send_nonce_ = 0;  // guarded by mu_
  uint64_t recv_nonce_ = 0;  // guarded by mu_
  Clock& clock_;
  const base::WallTime started_;
  bool closed_ = false;  // guarded by mu_
};

// The transport of a finished handshake: `send` is the responder's sending
// cipher state, `recv` the initiator's.
std::unique_ptr<Transport> SplitTransport(const CipherState& send, const CipherState& recv,
                                          Clock& clock, base::WallTime started);

}  // namespace quorlet::noisex
