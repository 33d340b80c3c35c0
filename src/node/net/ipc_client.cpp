/*
 * Carries each request to the execution daemon over a connection of its own. The public calls
 * build a payload map and hand it to RoundTrip, which dials, writes one frame, reads a length
 * prefix and then the body, and turns the reply into a result map or an error. Calls share only
 * the dialer, guarded by the mutex, and the id counter. Request and reply buffers are wiped on the
 * way out.
 */
#include "node/net/ipc_client.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "base/time.h"
#include "base/zero.h"
#include "node/ipc/protocol.h"
#include "node/ipc/stream.h"
#include "node/net/remote_error.h"
#include "trust/code.h"

namespace quorlet::node::net {
namespace {

base::Error IPCSize() { return RemoteError("ipc_size").Err(); }

// An oversized body yields an error that wraps both kErrRequestTooLarge and the ipc_size remote
// error, so callers can test for either; its text is that of the first.
base::Error EncodeError(const base::Error& cause) {
  if (base::Is(cause, ipc::kErrBodyTooLarge)) {
    return base::Error::Wrap(kErrRequestTooLarge.Text(), {kErrRequestTooLarge, IPCSize()});
  }
  return base::Errorf("encode cbor: %w", cause);
}

// The three trust codes become trust errors that callers can tell from an ordinary refusal.
// Otherwise kind "sync" with code "busy" reads "exec rejected sync: busy", and without a code just
// "exec rejected sync".
base::Error Refusal(const std::string& kind, const std::string& code) {
  if (code == "trust_fork" || code == "trust_previous" || code == "trust_storage") {
    return trust::Code(code).Err();
  }
  if (code.empty()) return base::Errorf("exec rejected %s", kind);
  return base::Errorf("exec rejected %s: %s", kind, code);
}

}  // namespace

IPCClient::IPCClient(std::string socket_path)
    : socket_path_(std::move(socket_path)),
      dialer_([path = socket_path_](const base::Context& ctx) {
        // The lambda holds its own copy of the path instead of this, so copies of the dialer do
        // not depend on the client.
        return ipc::DialUnix(ctx, path);
      }) {}

std::unique_ptr<IPCClient> NewIPCClient(std::string socket_path) {
  return std::make_unique<IPCClient>(std::move(socket_path));
}

void IPCClient::SetDialer(Dialer dialer) {
  std::lock_guard lock(mu_);
  dialer_ = std::move(dialer);
}

// Returns a copy, so the dial runs without holding the mutex and a concurrent SetDialer affects
// only later calls.
Dialer IPCClient::CurrentDialer() const {
  std::lock_guard lock(mu_);
  return dialer_;
}

base::Result<wire::Map> IPCClient::RoundTrip(const base::Context& ctx, const std::string& kind,
                                             wire::Map payload) {
  // One deadline for the whole exchange, the dial included: callers hold
  // the trust lock while they wait.
  auto [op, cancel] = ctx.Deadline() ? base::WithCancel(ctx)
                                     : base::WithTimeout(ctx, kOneShotTimeout);
  base::Result<base::UniqueFd> conn = CurrentDialer()(op);
  if (!conn) {
    // The payload has not yet been moved into a request, so it must be wiped here.
    ipc::Wipe(payload);
    return base::Fail(base::Errorf("dial exec ipc: %w", conn.error()));
  }
  const int fd = conn->Get();

  const uint64_t id = next_id_.fetch_add(1) + 1;
  wire::Value request = ipc::RequestMessage(id, kind, std::move(payload));
  base::Result<base::Bytes> frame = ipc::EncodeFrame(request);
  // Wiped before the encoding result is checked, so a failed encoding leaves no request behind
  // either.
  ipc::Wipe(request);
  // A request that cannot go out writes nothing on the connection.
  if (!frame) return base::Fail(EncodeError(frame.error()));
  base::ZeroOnExit zero_frame(*frame);

  if (auto w = ipc::WriteFull(op, fd, *frame); !w) {
    return base::Fail(base::Errorf("write ipc request: %w", w.error()));
  }
  std::array<uint8_t, ipc::kPrefixSize> prefix;
  if (auto r = ipc::ReadFull(op, fd, prefix); !r) {
    return base::Fail(base::Errorf("read ipc response prefix: %w", r.error()));
  }
  std::optional<size_t> n = ipc::BodyLength(prefix);
  // An unacceptable length is refused before any body is allocated.
  if (!n) return base::Fail(kErrInvalidResponseSize);
  base::Bytes body(*n);
  base::ZeroOnExit zero_body(body);
  if (auto r = ipc::ReadFull(op, fd, body); !r) {
    return base::Fail(base::Errorf("read ipc response body: %w", r.error()));
  }
  base::Result<wire::Value> decoded = ipc::DecodeBody(body);
  if (!decoded) return base::Fail(base::Errorf("decode cbor response: %w", decoded.error()));
  if (!decoded->IsMap()) return base::Fail(kErrResponseNotMap);
  // The reply's id is not compared with the request's.
  ipc::IPCReply reply = ipc::ReadReply(std::move(*decoded->AsMap()));
  if (!reply.ok) return base::Fail(Refusal(kind, reply.code));
  // A successful reply without a map result counts as an empty map. That is enough for Sync, while
  // ApplyTrust then reports the missing head.
  if (reply.result && reply.result->IsMap()) return std::move(*reply.result->AsMap());
  return wire::Map{};
}

base::Result<std::string> IPCClient::ApplyTrust(const base::Context& ctx,
                                                const std::vector<base::Bytes>& entries) {
  // Refused before dialing, so an empty list never reaches the daemon.
  if (entries.empty()) return base::Fail(kErrEmptyEntries);
  wire::List list;
  list.reserve(entries.size());
  for (const base::Bytes& entry : entries) list.push_back(wire::Value(entry));
  wire::Map payload;
  payload.Set("entries", wire::Value(std::move(list)));
  Q_ASSIGN_OR_RETURN(wire::Map result, RoundTrip(ctx, "trust.apply", std::move(payload)));
  const wire::Value* head = result.Find("head");
  if (head == nullptr || !head->IsText()) return base::Fail(kErrMissingHead);
  return *head->AsText();
}

base::Status IPCClient::Sync(const base::Context& ctx, base::WallTime last_sync) {
  wire::Map payload;
  payload.Set("last_sync", wire::Value(base::FormatRFC3339Seconds(last_sync)));
  // Only success matters here; the result map is dropped.
  Q_TRY(RoundTrip(ctx, "sync", std::move(payload)));
  return base::Ok();
}

}  // namespace quorlet::node::net
