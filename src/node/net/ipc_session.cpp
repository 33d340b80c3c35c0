#include "node/net/ipc_session.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "base/zero.h"
#include "node/ipc/stream.h"
#include "node/net/ipc_client.h"
#include "node/net/remote_error.h"
#include "noisex/session.h"
#include "trust/code.h"
#include "wire/limits.h"

namespace quorlet::node::net {
namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(5);
// A daemon that has not closed its end by then no longer holds a close up.
constexpr auto kCloseWait = std::chrono::seconds(10);

base::Error RemoteFailure(const std::string& code) {
  if (noisex::IsSessionCode(code)) return noisex::Code(code).Err();
  if (code.empty()) return trust::kTrustState.Err();
  return RemoteError(code).Err();
}

bool BoolMember(const wire::Map& m, std::string_view key) {
  const wire::Value* v = m.Find(key);
  return v != nullptr && v->AsBool().value_or(false);
}

}  // namespace

base::Result<ExecAdmission> IPCSessions::Begin(const base::Context& ctx,
                                               const secret::Secret& sid,
                                               const secret::Secret& session_open,
                                               const noisex::Claims& claims) {
  base::Result<base::UniqueFd> conn = client_->CurrentDialer()(ctx);
  if (!conn) return noisex::Refuse("noise_state");
  auto session = std::make_shared<IPCSession>(std::move(*conn), sid);
  // The session ID is not sent: the execution daemon reads it from the
  // signed object.
  wire::Map payload;
  payload.Set("session_open_obj", wire::Value(base::ToBytes(session_open.Reveal())));
  payload.Set("eph", wire::Value(claims.ephemeral));
  payload.Set("initiator_static", wire::Value(claims.static_key));
  base::Result<std::optional<wire::Value>> result =
      session->Call(ctx, "session.begin", std::move(payload));
  if (!result) {
    // Waits for the daemon's close even when ctx has ended: it may still
    // admit the session, and then ends it before it closes.
    (void)session->Close(base::WithoutCancel(ctx));
    return base::Fail(std::move(result).error());
  }
  SessionPolicy policy;
  if (*result && (*result)->IsMap()) {
    policy.restricted = BoolMember(*(*result)->AsMap(), "restricted");
    policy.cooldown = BoolMember(*(*result)->AsMap(), "cooldown");
  }
  return ExecAdmission{std::move(session), policy};
}

IPCSession::IPCSession(base::UniqueFd conn, secret::Secret sid)
    : conn_(std::move(conn)), sid_(std::move(sid)), reader_([this] { ReadLoop(); }) {}

IPCSession::~IPCSession() {
  CloseConn();
  reader_.join();
}

base::Result<std::optional<wire::Value>> IPCSession::Call(const base::Context& ctx,
                                                          std::string kind,
                                                          wire::Map payload) {
  std::shared_ptr<Slot> slot = std::make_shared<Slot>();
  uint64_t id;
  {
    std::lock_guard lock(mu_);
    if (shut_down_) {
      ipc::Wipe(payload);
      return base::Fail(kErrExecSessionClosed);
    }
    id = ++next_id_;
    pending_.emplace(id, slot);
  }
  wire::Value request = ipc::RequestMessage(id, std::move(kind), std::move(payload));
  base::Status written = Write(request);
  ipc::Wipe(request);

  std::unique_lock lock(mu_);
  if (written) {
    cv_.wait(lock, ctx.Token(), [&] { return slot->reply.has_value() || done_; });
  }
  pending_.erase(id);
  if (!written) return base::Fail(std::move(written).error());
  // A reply that arrived before the end still counts.
  if (!slot->reply) {
    if (done_) return base::Fail(kErrExecSessionClosed);
    return base::Fail(ctx.Err().error());
  }
  ipc::IPCReply reply = std::move(*slot->reply);
  lock.unlock();
  if (reply.ok) return std::move(reply.result);
  return base::Fail(RemoteFailure(reply.code));
}

base::Status IPCSession::Write(const wire::Value& request) {
  // A device's request stays held to what one transport message carries,
  // whatever the socket's own bound: what a device is refused does not
  // depend on it.
  base::Result<base::Bytes> frame = ipc::EncodeFrame(request, wire::kMaxTransportMessageSize);
  if (!frame) return base::Fail(RemoteError("ipc_size").Err());
  base::ZeroOnExit zero_frame(*frame);
  std::lock_guard lock(write_mu_);
  auto [ctx, cancel] = base::WithTimeout(base::Context(), kWriteTimeout);
  if (!ipc::WriteFull(ctx, conn_.Get(), *frame)) {
    // Part of the frame may be out: nothing more may follow it. The reader
    // goes on until the daemon, having ended the session, closes its end.
    ShutWrite();
    return base::Fail(kErrExecSessionClosed);
  }
  return base::Ok();
}

void IPCSession::ReadLoop() {
  // No deadline: the reader waits until a reply comes or the socket is shut.
  const base::Context forever;
  for (;;) {
    std::array<uint8_t, ipc::kPrefixSize> prefix;
    if (!ipc::ReadFull(forever, conn_.Get(), prefix)) break;
    std::optional<size_t> n = ipc::BodyLength(prefix);
    if (!n) break;
    base::Bytes body(*n);
    base::ZeroOnExit zero_body(body);
    if (!ipc::ReadFull(forever, conn_.Get(), body)) break;
    base::Result<wire::Value> decoded = ipc::DecodeBody(body);
    base::SecureZero(body);
    if (!decoded || !decoded->IsMap()) break;
    ipc::IPCReply reply = ipc::ReadReply(std::move(*decoded->AsMap()));
    if (!reply.id) break;
    DeliverResponse(std::move(reply));
  }
  Shutdown();
  read_end_.Set();
}

void IPCSession::DeliverResponse(ipc::IPCReply reply) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(*reply.id);
  // No caller waits for it, or it already has its answer.
  if (it == pending_.end() || it->second->reply) return;
  it->second->reply = std::move(reply);
  cv_.notify_all();
}

void IPCSession::Shutdown() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
    shut_down_ = true;
    pending_.clear();
    cv_.notify_all();
  }
  CloseConn();
}

int IPCSession::ShutWrite() {
  if (write_shut_.exchange(true) || conn_closed_) return ENOTCONN;
  return ::shutdown(conn_.Get(), SHUT_WR) == 0 ? 0 : errno;
}

int IPCSession::CloseConn() {
  if (conn_closed_.exchange(true)) return ENOTCONN;
  return ::shutdown(conn_.Get(), SHUT_RDWR) == 0 ? 0 : errno;
}

base::Status IPCSession::Close(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    done_ = true;
    shut_down_ = true;
    cv_.notify_all();
  }
  // The daemon ends the session when it reads the close and closes its end
  // only after that: until the reader sees that close, the session still
  // counts against the daemon's limit.
  const int err = ShutWrite();
  auto [wait, cancel] = base::WithTimeout(ctx, kCloseWait);
  base::Status closed = read_end_.Wait(wait);
  if (!closed) {
    // Wakes the reader; the destructor joins it.
    CloseConn();
    return closed;
  }
  if (err == 0 || err == ENOTCONN) return base::Ok();
  return base::Fail(kErrExecSessionClosed);
}

base::Result<std::optional<wire::Value>> IPCSession::RPC(const base::Context& ctx,
                                                         const wire::Map& request) {
  wire::Map payload;
  payload.Set("sid", wire::Value(sid_.Reveal()));
  payload.Set("req", wire::Value(request));
  return Call(ctx, "rpc", std::move(payload));
}

base::Result<std::shared_ptr<base::Chan<TermEvent>>> IPCSession::OpenTerminal(
    const base::Context&, uint64_t, const TermOpen&) {
  return base::Fail(RemoteError("term_unsupported").Err());
}

base::Status IPCSession::TerminalInput(const base::Context&, uint64_t, const secret::Secret&) {
  return base::Fail(RemoteError("term_unsupported").Err());
}

base::Status IPCSession::TerminalResize(const base::Context&, uint64_t, uint16_t, uint16_t) {
  return base::Fail(RemoteError("term_unsupported").Err());
}

}  // namespace quorlet::node::net
