// One request of a served connection, and the table of which connection
// began which session.
#include <utility>

#include "base/zero.h"
#include "crypto/hash.h"
#include "node/ipc/error_code.h"
#include "node/ipc/protocol.h"
#include "node/ipc/server.h"
#include "node/ipc/session_sid.h"
#include "noisex/session.h"
#include "sig/sig.h"

namespace quorlet::node::ipc {
namespace {

// The session table is keyed by this digest, so its keys have a fixed size and do not hold the
// secret sid itself.
crypto::Sha256Digest Key(const secret::Secret& sid) {
  return crypto::Sha256(base::AsBytes(sid.Reveal()));
}

}  // namespace

// Decodes one body, runs the Handle overload for its kind and answers under the request's own id.
// A body that does not decode gives no outcome, as there is no id to answer under. The flag beside
// the reply is true when the connection must end: after a failure of any kind but "rpc".
std::optional<Server::Outcome> Server::Process(const base::Context& ctx, uint64_t conn,
                                               base::ByteView body) {
  std::optional<Request> request = DecodeRequest(body);
  if (!request) return std::nullopt;
  base::Result<wire::Value> result =
      std::visit([&](auto& data) { return Handle(ctx, conn, data); }, request->data);
  if (result) return Outcome{OkReply(request->id, std::move(*result)), false};
  return Outcome{ErrorReply(request->id, ErrorCode(result.error())), !request->IsRPC()};
}

base::Result<wire::Value> Server::Handle(const base::Context& ctx, uint64_t conn,
                                         BeginRequest& r) {
  Q_ASSIGN_OR_RETURN(std::string sid, SessionSID(r.session_open.Reveal()));
  Q_ASSIGN_OR_RETURN(SessionResult admitted,
                     BeginSession(ctx, conn, secret::Secret(std::move(sid)), r));
  return wire::Value(wire::Map{{"ok", wire::Value::Bool(true)},
                               {"restricted", wire::Value::Bool(admitted.restricted)},
                               {"cooldown", wire::Value::Bool(admitted.cooldown)}});
}

base::Result<wire::Value> Server::Handle(const base::Context& ctx, uint64_t, SessionRPCRequest& r) {
  base::Result<wire::Value> result = config_.backend->RPC(ctx, r.sid, r.req);
  // Wiped after success and failure alike, and only once the backend is done with it.
  Wipe(r.req);
  return result;
}

base::Result<wire::Value> Server::Handle(const base::Context& ctx, uint64_t, EndRequest& r) {
  base::Result<base::Bytes> id = sig::Decode(r.sid.Reveal());
  // The decoded id serves only to check the form; the backend and the table are given the sid as
  // it was sent.
  if (!id || id->size() != noisex::kSessionIDSize) return noisex::Refuse("session_sid");
  Q_TRY(EndSession(ctx, r.sid));
  return wire::Value(wire::Map{});
}

base::Result<wire::Value> Server::Handle(const base::Context& ctx, uint64_t, ApplyRequest& r) {
  Q_ASSIGN_OR_RETURN(std::string head, config_.backend->Apply(ctx, r.entries));
  return wire::Value(wire::Map{{"head", wire::Value(std::move(head))}});
}

base::Result<wire::Value> Server::Handle(const base::Context& ctx, uint64_t, SyncRequest& r) {
  Q_TRY(config_.backend->Sync(ctx, r.last_sync));
  return wire::Value(wire::Map{});
}

base::Result<SessionResult> Server::BeginSession(const base::Context& ctx, uint64_t conn,
                                                 secret::Secret sid, const BeginRequest& r) {
  noisex::Claims claims{r.initiator_static, r.eph};
  // Held across both the admission and the table entry. Otherwise ReleaseSessions could run
  // between them and miss a session the backend has already admitted.
  std::lock_guard lock(session_mu_);
  base::Result<SessionResult> admitted = config_.backend->Begin(ctx, sid, r.session_open, claims);
  if (admitted) {
    // Taken before sid is moved into the entry, which would leave nothing to hash.
    const crypto::Sha256Digest key = Key(sid);
    sessions_.insert_or_assign(key, OwnedSession{conn, std::move(sid)});
  }
  return admitted;
}

base::Status Server::EndSession(const base::Context& ctx, const secret::Secret& sid) {
  std::lock_guard lock(session_mu_);
  // A failure returns here and keeps the table entry, so ReleaseSessions calls End once more when
  // the owning connection goes.
  Q_TRY(config_.backend->End(ctx, sid));
  sessions_.erase(Key(sid));
  return base::Ok();
}

// The table is keyed by sid, so finding a connection's sessions takes a walk over all of it. The
// lock is held throughout, so no session can begin or end midway.
void Server::ReleaseSessions(const base::Context& ctx, uint64_t conn) {
  std::lock_guard lock(session_mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.connection != conn) {
      ++it;
      continue;
    }
    // The session goes with its connection whatever the backend says.
    (void)config_.backend->End(ctx, it->second.sid);
    // erase gives the next entry, so the iterator is advanced by hand only for entries that stay.
    it = sessions_.erase(it);
  }
}

// True for the moment of the call only: once the lock is released, another connection may end the
// session.
bool Server::Owns(uint64_t conn) {
  std::lock_guard lock(session_mu_);
  for (const auto& [key, owned] : sessions_) {
    if (owned.connection == conn) return true;
  }
  return false;
}

}  // namespace quorlet::node::ipc
