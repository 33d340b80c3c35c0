// The devices' remote procedure calls: the session checks every request
// passes, then "node.info", "users.list", "audit.list" and "audit.verify".
#include "node/exec/codes.h"
#include "node/exec/node_info.h"
#include "node/exec/rpc_audit.h"
#include "node/exec/service.h"
#include "node/exec/session_id.h"
#include "node/ipc/protocol_value.h"
#include "noisex/session_open.h"
#include "trust/policy.h"

namespace quorlet::node::exec {

using Json = nlohmann::ordered_json;

// Turns the loose request map into an RPCRequest and the JSON result back into a wire value. A
// method that is missing, not text or empty is refused before any session check; "id" and "p" are
// optional.
base::Result<wire::Value> Service::RPC(const base::Context& ctx, const secret::Secret& sid,
                                       const wire::Map& request) {
  const wire::Value* method = request.Find("m");
  if (method == nullptr || method->AsText() == nullptr || method->AsText()->empty()) {
    return StateFailure();
  }
  RPCRequest parsed{.method = *method->AsText()};
  if (const wire::Value* id = request.Find("id")) parsed.id = *id;
  if (const wire::Value* params = request.Find("p")) parsed.params = *params;
  Q_ASSIGN_OR_RETURN(const Json result, DispatchRPC(ctx, sid, parsed));
  return ipc::ProtocolValue(result);
}

// Checks run in a fixed order: storage and context, audit log, session, and only then the method
// and its parameters. A caller without a valid session therefore gets the session refusal even for
// an unknown method.
base::Result<Json> Service::DispatchRPC(const base::Context& ctx, const secret::Secret& sid,
                                        const RPCRequest& request) {
  if (storage_failed_ || ctx.Done()) return StorageFailure();
  // The exception lets "audit.verify" be asked about a log that is not ready, when the other
  // methods are refused.
  if (request.method != "audit.verify" && !audit_.Ready(ctx)) return StorageFailure();
  {
    // The lock covers the session check alone and is released before the handlers, since NodeInfo
    // and ListUsers take it themselves.
    std::lock_guard lock(mu_);
    Q_TRY(CheckSessionLocked(ctx, sid, SessionUse::kRPC));
  }

  if (request.method == "node.info") {
    Q_TRY(CheckNoParams(request.params));
    return NodeInfo();
  }
  if (request.method == "users.list") {
    Q_TRY(CheckNoParams(request.params));
    return ListUsers(ctx);
  }
  if (request.method == "audit.list") return HandleAuditList(ctx, audit_, request.params);
  if (request.method == "audit.verify") return HandleAuditVerify(ctx, audit_, request.params);
  // Reached by any method name not matched above.
  return base::Fail(trust::kTrustKind.Err());
}

// Takes the lock twice and reads the host in between, so slow readings do not block the service.
// The shared pointer keeps the provider alive even if it is replaced meanwhile.
Json Service::NodeInfo() {
  std::shared_ptr<SystemInfoProvider> provider;
  {
    std::lock_guard lock(mu_);
    provider = system_info_;
  }
  // The default serves this call only and is not stored in the service.
  if (!provider) provider = std::make_shared<DefaultSystemInfoProvider>();
  const HostFacts host = ReadHostFacts(*provider);
  NodeFlags flags;
  {
    // The flags are read under one lock so that they describe the same moment; restricted is
    // worked out from the last sync and the clock at each call.
    std::lock_guard lock(mu_);
    flags.public_ip = public_ip_;
    flags.clock_skew_ms = clock_skew_ms_;
    flags.restricted = trust::Restricted(last_sync_, clock_);
    flags.forked = chain_->Snapshot().forked;
  }
  return NodeInfoResult(host, flags);
}

// Copies the lister under the lock and runs it without, as NodeInfo does with its provider. A
// failed listing is passed on as the call's error, unlike a failed host reading.
base::Result<Json> Service::ListUsers(const base::Context& ctx) {
  std::shared_ptr<UserLister> lister;
  {
    std::lock_guard lock(mu_);
    lister = user_lister_;
  }
  if (!lister) lister = std::make_shared<DefaultUserLister>();
  Q_ASSIGN_OR_RETURN(auto names, lister->ListLoginUsers(ctx));
  // An explicit array, so that no users gives [] and not null.
  Json result = Json::array();
  for (auto& name : names) result.push_back(std::move(name));
  return result;
}

}  // namespace quorlet::node::exec
