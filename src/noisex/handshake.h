// The node's side of a device session's Noise handshake: it reads message 1,
// checks the session-open object it carries locally and through the
// execution daemon's approver, and answers with message 2 carrying the
// node's status. One handshake serves one attempt; any failure spends it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"
#include "noisex/ik_responder.h"
#include "noisex/interfaces.h"
#include "noisex/key_pair.h"
#include "noisex/session.h"
#include "noisex/session_open.h"
#include "noisex/transport.h"
#include "secret/secret.h"

namespace quorlet::noisex {

inline constexpr size_t kMinMessage1 = 96;  // ephemeral, encrypted static, empty payload's tag
inline constexpr size_t kMaxMessage = 65535;
inline constexpr size_t kMaxStatus = kMaxMessage - 48;

struct ResponderConfig {
  std::string node;
  secret::Secret sid;
  TrustReader* trust = nullptr;
  Clock* clock = nullptr;
  KeyPair static_key;  // the node's X25519 key
  Approver* exec = nullptr;
};

struct Message2Result {
  base::Bytes message;
  std::unique_ptr<Transport> transport;
};

// "quorlet/1|" + node ID + "|" + session ID text.
std::string Prologue(std::string_view node, std::string_view sid);

// The session code of a Noise failure: "noise_dh" and "noise_key" stay,
// anything else is "noise_decrypt".
base::Error CryptoCode(const base::Error& err);
// The approver's refusal narrowed to the session codes; others are "noise_state".
base::Error RejectionCode(const base::Error& err);

class Handshake {
 public:
  Handshake(const Handshake&) = delete;
  Handshake& operator=(const Handshake&) = delete;

  base::Result<Reservation> ReadMessage1(const base::Context& ctx, base::ByteView message);
  base::Result<Message2Result> Message2(const base::Context& ctx, std::string_view status);
  void Close();

 private:
  Handshake(std::unique_ptr<IkResponder> hs, Clock& clock, VerifyConfig verify, Approver& exec,
            secret::Secret sid);
  friend base::Result<std::unique_ptr<Handshake>> NewResponder(const base::Context& ctx,
                                                               const ResponderConfig& cfg);

  base::Result<Reservation> ReadMessage1Locked(const base::Context& ctx, base::ByteView message);
  base::Result<Message2Result> Message2Locked(const base::Context& ctx, std::string_view status);
  void DestroyLocked();

  std::mutex mu_;
  std::unique_ptr<IkResponder> hs_;    // guarded by mu_
  int phase_ = 0;                      // guarded by mu_; 1 once message 1 was accepted
  Clock& clock_;
  const base::WallTime started_;       // the transport's life counts from here
  std::optional<VerifyConfig> verify_;  // guarded by mu_
  Approver* exec_;                     // guarded by mu_
  secret::Secret sid_;                 // guarded by mu_
};

base::Result<std::unique_ptr<Handshake>> NewResponder(const base::Context& ctx,
                                                      const ResponderConfig& cfg);

}  // namespace quorlet::noisex
