/*
 * Builds the status record from the node's facts and the session's policy, then writes it as JSON.
 * The two steps are separate functions, and each refuses with the same code.
 */
#include "node/net/sessions/handshake_payload.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "base/time.h"
#include "noisex/session.h"

namespace quorlet::node::net {

base::Result<noisex::HandshakePayload> MakeHandshakePayload(base::WallTime now,
                                                            const HandshakeStatus& status,
                                                            const SessionPolicy& policy) {
  // The record holds a signed number. 9223372036854775807 still fits; one more would turn negative
  // in the cast below.
  if (status.trust_seq > uint64_t{std::numeric_limits<int64_t>::max()}) {
    return noisex::Refuse("session_json");
  }
  noisex::HandshakePayload payload;
  payload.node_time = base::FormatRFC3339Seconds(now);
  payload.trust_seq = static_cast<int64_t>(status.trust_seq);
  payload.trust_head = status.trust_head;
  payload.restricted = status.restricted || policy.restricted;
  payload.forked = status.forked;
  payload.version = status.version;
  payload.latest_version = status.latest_version;
  return payload;
}

base::Result<std::string> EncodeHandshakePayload(const noisex::HandshakePayload& payload) {
  // ordered_json keeps the order of insertion, where the plain json type would sort the keys, so
  // the order of these assignments is the order on the wire.
  nlohmann::ordered_json json;
  json["node_time"] = payload.node_time;
  json["trust_seq"] = payload.trust_seq;
  json["trust_head"] = payload.trust_head;
  json["restricted"] = payload.restricted;
  json["forked"] = payload.forked;
  json["version"] = payload.version;
  json["latest_version"] = payload.latest_version;
  // dump throws on a string that is not valid UTF-8.
  try {
    return json.dump();
  } catch (const nlohmann::json::exception&) {
    return noisex::Refuse("session_json");
  }
}

}  // namespace quorlet::node::net
