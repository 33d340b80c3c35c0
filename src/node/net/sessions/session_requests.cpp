/*
 * Answers the requests a device sends on channel 0. Each request takes one of a limited number of
 * slots and runs on a worker, which either applies a trust push through the configured hook or
 * hands the request to the exec session, then replies under the request's id. A failure travels as
 * a code and a message key. When the exec connection turns out to be closed, the reply goes out
 * first and the session ends after it.
 */
#include <vector>

#include "base/zero.h"
#include "node/ipc/protocol.h"
#include "node/net/sessions/error_kind.h"
#include "node/net/ipc_session.h"
#include "node/net/sessions/session.h"
#include "node/net/sessions/session_manager.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

constexpr std::string_view kTrustPush = "trust.push";
constexpr std::string_view kRequestFailed = "err.request_failed";

// Only message keys pass to the device as they are.
std::string MsgKey(const std::string& code) {
  // "err.term_user" passes through, while "trust_kind" turns into "err.request_failed"; Failure
  // still carries the original code beside the key.
  return code.starts_with("err.") ? code : std::string(kRequestFailed);
}

wire::Value Field(const wire::Map& map, std::string_view key) {
  const wire::Value* v = map.Find(key);
  return v == nullptr ? wire::Value::Null() : *v;
}

wire::Map Failure(const wire::Value& id, const std::string& code, const std::string& msg_key) {
  return wire::Map{
      {"id", id},
      {"ok", wire::Value::Bool(false)},
      {"e", wire::Map{{"code", wire::Value(code)}, {"msg_key", wire::Value(msg_key)}}}};
}

}  // namespace

void Session::Rpc(wire::Map request) {
  // The ninth request in flight stops the session task here.
  if (!rpc_slots_.Send(ctx_, 0)) {
    // Without a slot no worker starts, so the request gets no reply and has to be wiped here.
    ipc::Wipe(request);
    return;
  }
  workers_.Go([this, request = std::move(request)]() mutable {
    // The slot is given back only after the reply has been handled, so a slow send also holds back
    // later requests.
    ServeRequest(std::move(request));
    (void)rpc_slots_.TryRecv();
  });
}

void Session::ServeRequest(wire::Map request) {
  // Copied out because the request is wiped before the reply is built.
  const wire::Value id = Field(request, "id");
  const wire::Value* method = request.Find("m");
  // Starts as success without a value; a trust push that works leaves it so, and its reply has no
  // "r".
  base::Result<std::optional<wire::Value>> result = std::optional<wire::Value>();
  if (method != nullptr && method->AsText() != nullptr && *method->AsText() == kTrustPush) {
    static const wire::Value kNone;
    const wire::Value* params = request.Find("p");
    base::Status pushed = PushTrust(ctx_, params == nullptr ? kNone : *params);
    if (!pushed) result = base::Fail(std::move(pushed).error());
  } else {
    result = exec_->RPC(ctx_, request);
  }
  ipc::Wipe(request);

  wire::Map reply{{"id", id}, {"ok", wire::Value::Bool(result.has_value())}};
  if (!result) {
    const std::string code = ErrorKind(result.error());
    reply = Failure(id, code, MsgKey(code));
  } else if (*result) {
    reply.Set("r", std::move(**result));
  }
  if (!Send(0, wire::kTransportRes, wire::Value(std::move(reply))) && !ctx_.Done()) {
    (void)Send(0, wire::kTransportRes,
               wire::Value(Failure(id, "res_size", std::string(kRequestFailed))));
  }
  // Without its exec connection the session could only fail every later
  // request: end it, so the device opens a new one.
  if (!result && base::Is(result.error(), kErrExecSessionClosed) && !ctx_.Done()) {
    End("session_protocol", true);
  }
}

base::Status Session::PushTrust(const base::Context& ctx, const wire::Value& p) {
  const wire::Map* params = p.AsMap();
  const wire::Value* entries = params == nullptr ? nullptr : params->Find("entries");
  const wire::List* list = entries == nullptr ? nullptr : entries->AsList();
  if (list == nullptr) return base::Fail(trust::kTrustJson);
  // The whole list is checked before anything is converted, so one entry that is not text rejects
  // the push.
  for (const wire::Value& entry : *list) {
    if (!entry.IsText()) return base::Fail(trust::kTrustJson);
  }
  if (!m_.cfg_.push_trust) return base::Fail(trust::kTrustState);
  std::vector<base::Bytes> lines;
  lines.reserve(list->size());
  for (const wire::Value& entry : *list) lines.push_back(base::ToBytes(*entry.AsText()));
  base::Status applied = m_.cfg_.push_trust(ctx, lines);
  for (base::Bytes& line : lines) base::SecureZero(line);
  return applied;
}

}  // namespace quorlet::node::net
