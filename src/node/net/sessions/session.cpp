/*
 * Carries a session from its first handshake message to its teardown. Run does the handshake,
 * hands over to Receive, which decrypts and dispatches one payload at a time, and finishes in
 * Teardown. End and Cancel may come from other tasks: they record the outcome and cancel the
 * context, while the cleanup itself stays with Run.
 */
#include "node/net/sessions/session.h"

#include <utility>

#include "base/zero.h"
#include "node/net/sessions/error_kind.h"
#include "node/net/sessions/notify_closed.h"
#include "node/net/sessions/session_manager.h"
#include "sig/sig.h"

namespace quorlet::node::net {
namespace {

std::pair<base::Context, base::CancelFunc> SessionContext(const base::Context& reader_ctx) {
  return base::WithCancel(base::WithoutCancel(reader_ctx));
}

}  // namespace

Session::Session(SessionManager& manager, const SessionID& id, FrameSender out,
                 const base::Context& reader_ctx, ReleaseFunc release)
    : m_(manager),
      id_(id),
      sid_(sig::Encode(id)),
      out_(std::move(out)),
      release_(std::move(release)),
      rate_(manager.cfg_.bytes_per_second, *manager.cfg_.clock, manager.cfg_.wait) {
  std::tie(ctx_, cancel_) = SessionContext(reader_ctx);
}

void Session::Warn(std::string_view msg, std::string_view kind) const { m_.Warn(msg, kind); }

void Session::End(const std::string& code, bool shout) {
  {
    // After End("session_protocol", true), a later End with another code and no shout changes
    // neither value; it only cancels again.
    std::lock_guard lock(end_mu_);
    if (end_code_.empty()) {
      end_code_ = code;
      end_shout_ = shout;
    }
  }
  Cancel();
}

void Session::Cancel() {
  cancel_();
  // Wakes a reader waiting for room.
  inbox_.Close();
}

void Session::Deliver(const base::Context& ctx, base::Bytes payload) {
  (void)inbox_.Send(ctx, std::move(payload));
}

void Session::Run(base::Bytes message1) {
  base::Result<std::unique_ptr<noisex::Transport>> transport = Handshake(message1);
  base::SecureZero(message1);
  if (transport) {
    transport_ = std::move(*transport);
    Receive();
  } else if (!ctx_.Done()) {
    Warn("session rejected", ErrorKind(transport.error()));
    End("session_rejected", true);
  }
  Teardown();
}

void Session::Receive() {
  for (;;) {
    base::Result<std::optional<base::Bytes>> next = inbox_.Recv(ctx_);
    // The inbox is closed when the session ends; what it still holds is dropped.
    if (!next || !next->has_value() || ctx_.Done()) return;
    base::Bytes payload = std::move(**next);
    // Charged by the encrypted size and before decryption, so a device over its rate is slowed
    // here rather than refused.
    if (!rate_.Take(ctx_, payload.size())) return;
    base::Result<std::string> plaintext = transport_->Recv(ctx_, payload);
    // A payload that cannot be decrypted ends the session, while one that decrypts but does not
    // decode is only dropped further down.
    if (!plaintext) {
      if (!ctx_.Done()) {
        Warn("session closed", ErrorKind(plaintext.error()));
        End("session_protocol", true);
      }
      return;
    }
    // The plaintext exists in three forms, each wiped once the next step is done with it: the
    // string here, the copy after decoding, the message data after dispatch.
    base::Bytes copy = base::ToBytes(*plaintext);
    base::SecureZero(*plaintext);
    base::Result<wire::TransportMessage> msg = wire::DecodeTransportMessage(copy);
    base::SecureZero(copy);
    if (!msg) {
      Warn("transport message dropped", "transport_invalid");
      continue;
    }
    Dispatch(*msg);
    ipc::Wipe(msg->data);
  }
}

// The order matters. Closing the exec session ends the terminals' events, which the output pumps
// read without heeding the session's context, so waiting for the workers first could hang. The
// transport closes only after the workers, which send through it.
void Session::Teardown() {
  Cancel();
  base::Clock& clock = *m_.cfg_.clock;
  if (exec_) {
    auto [ctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx_), kTeardownTimeout, clock);
    (void)exec_->Close(ctx);
  }
  workers_.Wait();
  if (transport_) transport_->Close();
  std::string code;
  bool shout;
  {
    // Copied out so that the lock is not held while the notice is sent.
    std::lock_guard lock(end_mu_);
    code = end_code_;
    shout = end_shout_;
  }
  if (shout) {
    // The session's own context has ended: the notice needs a fresh one.
    auto [ctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx_), kTeardownTimeout, clock);
    NotifyClosed(ctx, out_, code, id_);
  }
  m_.Remove(id_, this);
  release_();
}

}  // namespace quorlet::node::net
