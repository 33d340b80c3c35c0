/*
 * Answers both audit requests by checking the parameters, asking the log and shaping its answer as
 * JSON. A refused parameter returns before the log is touched, and the ordered JSON type keeps
 * members in the order they are set here.
 */
#include "node/exec/rpc_audit.h"

#include "base/time.h"
#include "node/audit/record.h"
#include "node/exec/codes.h"
#include "node/exec/rpc_request.h"

namespace quorlet::node::exec {

using Json = nlohmann::ordered_json;

base::Result<Json> HandleAuditList(const base::Context& ctx, audit::Log& log,
                                   const std::optional<wire::Value>& params) {
  Q_ASSIGN_OR_RETURN(AuditListParams parsed, ParseAuditListParams(params));
  Q_ASSIGN_OR_RETURN(auto records,
                     log.List(ctx, parsed.before_seq, static_cast<int>(parsed.limit)));
  Json entries = Json::array();
  try {
    // The record's own line form keeps its member order and types.
    for (const auto& record : records) entries.push_back(Json::parse(audit::MarshalRecord(record)));
  } catch (const nlohmann::json::exception&) {
    // One record that does not parse back fails the whole list, so no list with a gap is returned.
    return StateFailure();
  }
  Json result;
  result["entries"] = std::move(entries);
  return result;
}

base::Result<Json> HandleAuditVerify(const base::Context& ctx, audit::Log& log,
                                     const std::optional<wire::Value>& params) {
  Q_TRY(CheckNoParams(params));
  const audit::VerifyResult verified = log.Verify(ctx);
  Json result;
  result["valid"] = !verified.error;
  result["seq"] = verified.status.seq;
  // A broken log is still a successful reply, with the code inside it.
  if (verified.error) {
    result["error"] = TrustCode(*verified.error);
    return result;
  }
  // An empty log has neither value, so its reply is just valid true and seq -1.
  if (verified.status.hash) result["hash"] = *verified.status.hash;
  if (verified.status.time) result["last_time"] = base::FormatRFC3339Seconds(*verified.status.time);
  return result;
}

}  // namespace quorlet::node::exec
