// One relay connection up to the node's authentication: dial, challenge,
// signed answer, and the relay's verdict.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

#include "base/format.h"
#include "base/time.h"
#include "node/net/relay/on_exit.h"
#include "node/net/relay/relay_client.h"
#include "node/net/relay/relay_errors.h"
#include "version/version.h"
#include "wire/errors.h"
#include "wire/frame.h"

namespace quorlet::node::net {
namespace {

// Takes the name from the static kType of whichever message type the variant holds, for use in
// error texts about unexpected messages.
std::string_view KindOf(const wire::ControlMessage& msg) {
  return std::visit([](const auto& m) { return std::remove_cvref_t<decltype(m)>::kType; }, msg);
}

// Each read of the handshake has its own time limit: a relay that stops
// answering must not hold the node.
base::Result<Message> ReadWithin(const base::Context& ctx, base::Clock& clock, WebSocketConn& ws) {
  auto [read_ctx, cancel] = base::WithTimeout(ctx, kRelayAuthReadTimeout, clock);
  base::Result<Message> msg = ws.Read(read_ctx);
  // The timeout belongs to this one read, so it is cancelled as soon as the read returns, whether
  // it succeeded or failed. The next read starts with a full limit of its own.
  cancel();
  return msg;
}

base::Result<wire::ChallengeMessage> ReadChallenge(const base::Context& ctx, base::Clock& clock,
                                                   WebSocketConn& ws) {
  base::Result<Message> msg = ReadWithin(ctx, clock, ws);
  if (!msg) return base::Fail(base::Errorf("read challenge: %w", msg.error()));
  if (msg->type != MessageType::kBinary) return base::Fail(kErrInvalidFrame);
  base::Result<wire::ControlMessage> decoded = wire::DecodeControlFrame(msg->data);
  if (!decoded) {
    // A protocol mismatch gets its own error, so that callers can tell it from a damaged frame;
    // other decode failures are wrapped with their cause.
    if (base::Is(decoded.error(), wire::kErrUnsupportedProtocol)) {
      return base::Fail(kErrRelayProtocol);
    }
    return base::Fail(base::Errorf("decode challenge control frame: %w", decoded.error()));
  }
  auto* challenge = std::get_if<wire::ChallengeMessage>(&*decoded);
  if (challenge == nullptr) {
    return base::Fail(base::Errorf("%w: expected challenge, got %s", kErrUnexpectedMessage,
                                   KindOf(*decoded)));
  }
  // The challenge sits inside the local variant, so it needs an explicit move to leave without a
  // copy.
  return std::move(*challenge);
}

}  // namespace

// Stores local time minus server time in milliseconds, so a positive skew means the local clock is
// ahead: local 10000 against server 7000 gives 3000. The server's value comes from the wire and
// may be any uint64_t, so it is limited to the int64_t range first. The subtraction runs in 128
// bits, where it cannot overflow, and the result is clamped before it is narrowed.
void Client::SetClockSkew(uint64_t server_time) {
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  const auto server = static_cast<__int128>(std::min(server_time, kMax));
  const __int128 skew = static_cast<__int128>(base::UnixMillis(clock_.Now())) - server;
  status_->SetClockSkew(static_cast<int64_t>(
      std::clamp<__int128>(skew, std::numeric_limits<int64_t>::min(), kMax)));
}

base::Result<wire::AuthOKMessage> Client::Authenticate(const base::Context& ctx,
                                                       WebSocketConn& ws) {
  Q_ASSIGN_OR_RETURN(wire::ChallengeMessage challenge, ReadChallenge(ctx, clock_, ws));
  const base::WallTime now = clock_.Now();
  // Recorded before the answer is signed, so the skew is known even when the relay then refuses
  // the node.
  SetClockSkew(challenge.server_time);
  base::Result<AuthSignature> signed_auth = keys_->SignAuth(challenge.nonce, now);
  if (!signed_auth) return base::Fail(base::Errorf("sign node auth: %w", signed_auth.error()));

  // The time sent is the one SignAuth returned together with the signature, not a new clock
  // reading, and the nonce is the relay's own, echoed back.
  wire::NodeAuthMessage auth{
      .node_id = keys_->node_id,
      .ts = signed_auth->unix_ms,
      .nonce = challenge.nonce,
      .proto = 1,
      .version = std::string(version::ReleaseVersion()),
      .sig = base::Bytes(signed_auth->signature.begin(), signed_auth->signature.end()),
  };
  base::Result<base::Bytes> frame = wire::EncodeControlFrame(auth);
  if (!frame) return base::Fail(base::Errorf("encode auth frame: %w", frame.error()));
  if (base::Status w = ws.Write(ctx, MessageType::kBinary, *frame); !w) {
    return base::Fail(base::Errorf("write auth frame: %w", w.error()));
  }

  base::Result<Message> answer = ReadWithin(ctx, clock_, ws);
  if (!answer) return base::Fail(base::Errorf("read auth response: %w", answer.error()));
  if (answer->type != MessageType::kBinary) return base::Fail(kErrInvalidFrame);
  base::Result<wire::ControlMessage> decoded = wire::DecodeControlFrame(answer->data);
  if (!decoded) {
    return base::Fail(base::Errorf("decode auth response control frame: %w", decoded.error()));
  }
  // A refusal is a well-formed answer, so it becomes an AuthError rather than a decode error. Run
  // later finds it in the returned error and stops if it is terminal.
  if (auto* fail = std::get_if<wire::AuthFailMessage>(&*decoded)) {
    AuthError refusal = NewAuthError(fail->code);
    if (refusal.code == "key_expired") {
      {
        std::lock_guard lock(mu_);
        // Clearing connected_ here also means that the exit handler in ConnectAndServe sees no
        // live connection and does not save the state a second time.
        connected_ = false;
        key_expired_ = true;
      }
      SaveState();
    }
    return base::Fail(refusal.Err());
  }
  auto* ok = std::get_if<wire::AuthOKMessage>(&*decoded);
  if (ok == nullptr) {
    return base::Fail(base::Errorf("%w: expected auth_ok or auth_fail, got %s",
                                   kErrUnexpectedMessage, KindOf(*decoded)));
  }
  return std::move(*ok);
}

base::Error Client::ConnectAndServe(const base::Context& ctx, const std::string& address) {
  // Declared first so that it runs last, after the socket has been closed and destroyed, and so
  // that it covers a failed dial too. The state is saved only if the connection had been marked as
  // up, so failed attempts cause no save here.
  OnExit disconnected([this] {
    bool was;
    {
      std::lock_guard lock(mu_);
      was = connected_;
      connected_ = false;
    }
    if (was) SaveState();
  });
  base::Result<std::unique_ptr<WebSocketConn>> ws = cfg_.dialer(ctx, address);
  if (!ws) return DialError(ws.error());
  // Declared after ws, so it runs while the socket still exists, and only after a successful dial,
  // because it dereferences the result. It covers a failed authentication as well as the end of
  // Serve.
  OnExit close([&ws] { (void)(*ws)->Close(1000, "disconnect"); });
  base::Result<wire::AuthOKMessage> ok = Authenticate(ctx, **ws);
  if (!ok) return ok.error();
  // Reached only after the relay has answered auth_ok. The error that Serve returns becomes the
  // result of the whole attempt.
  AcceptAuthOK(address, *ok);
  return Serve(ctx, **ws, *ok);
}

}  // namespace quorlet::node::net
