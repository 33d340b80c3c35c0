/*
 * Seals and opens session messages under one mutex, with a key, a lazily built GCM and a counter
 * for each direction. A call first checks that the transport may still be used, then the size,
 * then takes the nonce from the counter, and moves the counter on only after the cipher succeeds.
 * A refusal on the way destroys both keys and sets closed_, so later calls get "noise_state".
 */
#include "noisex/transport.h"

#include "base/zero.h"

namespace quorlet::noisex {
namespace {

// Takes the key alone; the counter of the cipher state is not carried over, and the transport
// starts both of its own at 0.
secret::Secret KeyOf(const CipherState& state) {
  return secret::Secret(std::string(base::AsText(state.Key())));
}

}  // namespace

Transport::Transport(const CipherState& send, const CipherState& recv, Clock& clock,
                     base::WallTime started)
    : send_(KeyOf(send)), recv_(KeyOf(recv)), clock_(clock), started_(started) {}

std::unique_ptr<Transport> SplitTransport(const CipherState& send, const CipherState& recv,
                                          Clock& clock, base::WallTime started) {
  return std::unique_ptr<Transport>(new Transport(send, recv, clock, started));
}

// Needs mu_ held, and may run again on a closed transport.
void Transport::DestroyLocked() {
  closed_ = true;
  send_ = secret::Secret();
  recv_ = secret::Secret();
  // Freeing a cipher context wipes its key schedule.
  send_gcm_.reset();
  recv_gcm_.reset();
}

base::Result<crypto::AesGcm*> Transport::GcmLocked(std::unique_ptr<crypto::AesGcm>& gcm,
                                                   const secret::Secret& key) {
  if (!gcm) {
    Q_ASSIGN_OR_RETURN(gcm, MessageGcm(base::AsBytes(key.Reveal())));
  }
  return gcm.get();
}

// A context that is done ends the whole transport, not just the call. The life ends at exactly 24
// hours; a clock set back gives a smaller or negative age and passes.
base::Status Transport::CheckLocked(const base::Context& ctx) {
  if (ctx.Done() || closed_ || clock_.Now() - started_ >= kTransportLife) {
    DestroyLocked();
    return Refuse("noise_state");
  }
  return {};
}

base::Status Transport::SendTo(const base::Context& ctx, std::string_view plaintext,
                               const SendFunc& send) {
  std::lock_guard lock(mu_);
  if (!send) {
    DestroyLocked();
    return Refuse("noise_state");
  }
  Q_TRY(CheckLocked(ctx));
  if (plaintext.size() > kMaxTransportPlaintext) {
    DestroyLocked();
    return Refuse("noise_size");
  }
  auto nonce = MessageNonce(send_nonce_);
  auto gcm = nonce ? GcmLocked(send_gcm_, send_) : base::Fail(nonce.error());
  if (!gcm) {
    DestroyLocked();
    return base::Fail(gcm.error());
  }
  base::Bytes ciphertext;
  ciphertext.reserve(plaintext.size() + crypto::kAesGcmTagSize);
  if (!(*gcm)->Seal(*nonce, {}, base::AsBytes(plaintext), ciphertext)) {
    DestroyLocked();
    return Refuse("noise_crypto");
  }
  ++send_nonce_;
  // Runs with mu_ held, so `send` must not call SendTo, Recv or Close on this transport: the mutex
  // is not recursive. Its own error is replaced by "noise_crypto".
  if (!send(ctx, ciphertext)) {
    DestroyLocked();
    return Refuse("noise_crypto");
  }
  return {};
}

base::Result<std::string> Transport::Recv(const base::Context& ctx, base::ByteView ciphertext) {
  std::lock_guard lock(mu_);
  Q_TRY(CheckLocked(ctx));
  if (ciphertext.size() < crypto::kAesGcmTagSize || ciphertext.size() > kMaxTransportCiphertext) {
    DestroyLocked();
    return Refuse("noise_size");
  }
  auto nonce = MessageNonce(recv_nonce_);
  auto gcm = nonce ? GcmLocked(recv_gcm_, recv_) : base::Fail(nonce.error());
  if (!gcm) {
    DestroyLocked();
    return base::Fail(gcm.error());
  }
  base::Bytes plaintext;
  // Reserved before decrypting, so the buffer need not grow and leave a plaintext copy behind that
  // the zeroing would miss.
  plaintext.reserve(ciphertext.size());
  base::ZeroOnExit zero(plaintext);
  if (!(*gcm)->Open(*nonce, {}, ciphertext, plaintext)) {
    DestroyLocked();
    return Refuse("noise_decrypt");
  }
  ++recv_nonce_;
  return std::string(base::AsText(plaintext));
}

void Transport::Close() {
  std::lock_guard lock(mu_);
  DestroyLocked();
}

}  // namespace quorlet::noisex
