/*
 * Runs the responder's half of a Noise IK handshake bound to one node and one session ID.
 * NewResponder validates the configuration, ReadMessage1 decrypts and approves the session-open
 * object, and Message2 seals the status and splits off the transport. The calls must come in that
 * order, tracked by `phase_` under the mutex. A failed step or a finished Message2 destroys the
 * state, after which further calls get "noise_state".
 */
#include "noisex/handshake.h"

#include "base/zero.h"
#include "noisex/checked_dh.h"
#include "noisex/status.h"
#include "sig/sig.h"

namespace quorlet::noisex {

// Both sides feed this text into the Noise handshake hash, so a device that used another node or
// session ID produces a message 1 that does not decrypt here.
std::string Prologue(std::string_view node, std::string_view sid) {
  std::string prologue = "quorlet/1|";
  prologue.reserve(prologue.size() + node.size() + 1 + sid.size());
  prologue.append(node).append("|").append(sid);
  return prologue;
}

base::Error CryptoCode(const base::Error& err) {
  std::string_view code = Code::FindIn(err);
  if (code == "noise_dh" || code == "noise_key") return Code(std::string(code));
  return Code("noise_decrypt");
}

base::Error RejectionCode(const base::Error& err) {
  std::string_view code = Code::FindIn(err);
  if (IsSessionCode(code)) return Code(std::string(code));
  return Code("noise_state");
}

base::Result<std::unique_ptr<Handshake>> NewResponder(const base::Context& ctx,
                                                      const ResponderConfig& cfg) {
  if (ctx.Done() || cfg.trust == nullptr || cfg.exec == nullptr || cfg.clock == nullptr) {
    return Refuse("noise_state");
  }
  Q_ASSIGN_OR_RETURN(KeyPair ephemeral, GenerateKey());
  // The node is checked before the session ID, so a config with both wrong reports "session_node".
  if (!sig::ParseID(cfg.node) || !cfg.node.starts_with("n_")) return Refuse("session_node");
  auto sid_bytes = sig::Decode(cfg.sid.Reveal());
  if (!sid_bytes) return Refuse("noise_encoding");
  base::ZeroOnExit zero_sid(*sid_bytes);
  if (sid_bytes->size() != kSessionIDSize) return Refuse("session_sid");
  if (cfg.static_key.Private().Reveal().size() != 32 ||
      ephemeral.Private().Reveal().size() != 32) {
    return Refuse("noise_key");
  }

  std::string prologue = Prologue(cfg.node, cfg.sid.Reveal());
  base::ZeroOnExit zero_prologue(prologue);
  auto hs = std::make_unique<IkResponder>(base::AsBytes(prologue), cfg.static_key,
                                          CheckedDH(std::move(ephemeral)));
  VerifyConfig verify{cfg.node, cfg.sid, cfg.trust, cfg.clock};
  // The handshake keeps pointers or references to the trust reader, clock and approver, so they
  // must outlive it.
  return std::unique_ptr<Handshake>(
      new Handshake(std::move(hs), *cfg.clock, std::move(verify), *cfg.exec, cfg.sid));
}

Handshake::Handshake(std::unique_ptr<IkResponder> hs, Clock& clock, VerifyConfig verify,
                     Approver& exec, secret::Secret sid)
    : hs_(std::move(hs)),
      clock_(clock),
      started_(clock.Now()),
      verify_(std::move(verify)),
      exec_(&exec),
      sid_(std::move(sid)) {}

void Handshake::DestroyLocked() {
  hs_.reset();
  verify_.reset();
  exec_ = nullptr;
  sid_ = secret::Secret();
}

void Handshake::Close() {
  std::lock_guard lock(mu_);
  DestroyLocked();
}

base::Result<Reservation> Handshake::ReadMessage1(const base::Context& ctx,
                                                  base::ByteView message) {
  // Held across the approver's call too, so a concurrent Close waits until the approver has
  // answered.
  std::lock_guard lock(mu_);
  auto reservation = ReadMessage1Locked(ctx, message);
  if (!reservation) DestroyLocked();
  return reservation;
}

base::Result<Reservation> Handshake::ReadMessage1Locked(const base::Context& ctx,
                                                        base::ByteView message) {
  if (ctx.Done() || !hs_ || phase_ != 0 || !verify_ || exec_ == nullptr) {
    return Refuse("noise_state");
  }
  if (message.size() < kMinMessage1 || message.size() > kMaxMessage) return Refuse("noise_size");
  auto payload = hs_->ReadMessage1(message);
  if (!payload) return base::Fail(CryptoCode(payload.error()));
  base::ZeroOnExit zero_payload(*payload);

  // Message 1 starts with the device's ephemeral key in the clear, 32 bytes. The static key was
  // encrypted and is available only after the read above. The size check guarantees that the first
  // 32 bytes exist.
  Claims claims{hs_->RemoteStatic(), base::Bytes(message.begin(), message.begin() + 32)};
  const std::string_view text = base::AsText(*payload);
  // The local check runs first, so an object it refuses never reaches the approver. Its
  // reservation is dropped, and the caller gets the approver's.
  Q_TRY(VerifyNet(ctx, text, *verify_, claims));
  auto reservation = exec_->Verify(ctx, sid_, secret::Secret(std::string(text)), claims);
  if (!reservation) return base::Fail(RejectionCode(reservation.error()));
  phase_ = 1;
  return reservation;
}

base::Result<Message2Result> Handshake::Message2(const base::Context& ctx,
                                                 std::string_view status) {
  std::lock_guard lock(mu_);
  auto result = Message2Locked(ctx, status);
  // Runs on success as well: the result already owns the transport, and the handshake must not
  // answer twice.
  DestroyLocked();
  return result;
}

base::Result<Message2Result> Handshake::Message2Locked(const base::Context& ctx,
                                                       std::string_view status) {
  if (ctx.Done() || !hs_ || phase_ != 1) return Refuse("noise_state");
  Q_TRY(ValidateStatus(status));
  // Message 2 adds 48 bytes to the status, a 32-byte ephemeral key and a 16-byte tag, so 65487
  // bytes of status fill a message of exactly 65535.
  if (status.size() > kMaxStatus) return Refuse("noise_size");
  auto message = hs_->WriteMessage2(base::AsBytes(status));
  if (!message) return base::Fail(CryptoCode(message.error()));
  // Split gives the initiator's sending direction first, as Noise defines it. SplitTransport is
  // handed the two in the opposite order.
  auto [to_responder, to_initiator] = hs_->Split();
  return Message2Result{std::move(*message),
                        SplitTransport(to_initiator, to_responder, clock_, started_)};
}

}  // namespace quorlet::noisex
