#include "noisex/transport.h"

#include "base/zero.h"

namespace quorlet::noisex {
namespace {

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

void Transport::DestroyLocked() {
  closed_ = true;
  send_ = secret::Secret();
  recv_ = secret::Secret();
}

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
  auto cipher = TransportCipher(base::AsBytes(send_.Reveal()), send_nonce_);
  if (!cipher) {
    DestroyLocked();
    return base::Fail(cipher.error());
  }
  base::Bytes ciphertext;
  ciphertext.reserve(plaintext.size() + crypto::kAesGcmTagSize);
  if (!cipher->gcm->Seal(cipher->nonce, {}, base::AsBytes(plaintext), ciphertext)) {
    DestroyLocked();
    return Refuse("noise_crypto");
  }
  ++send_nonce_;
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
  auto cipher = TransportCipher(base::AsBytes(recv_.Reveal()), recv_nonce_);
  if (!cipher) {
    DestroyLocked();
    return base::Fail(cipher.error());
  }
  base::Bytes plaintext;
  plaintext.reserve(ciphertext.size());
  base::ZeroOnExit zero(plaintext);
  if (!cipher->gcm->Open(cipher->nonce, {}, ciphertext, plaintext)) {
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
