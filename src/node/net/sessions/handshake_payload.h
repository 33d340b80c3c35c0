// The status text of Noise message 2: the relay client's node facts, and
// restricted when either daemon holds the node restricted.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "node/net/exec_client.h"
#include "node/net/sessions/handshake_status.h"
#include "noisex/status.h"

namespace quorlet::node::net {

// "session_json" when a value has no place in the record.
base::Result<noisex::HandshakePayload> MakeHandshakePayload(base::WallTime now,
                                                            const HandshakeStatus& status,
                                                            const SessionPolicy& policy);

// The JSON object, members in their fixed order; "session_json" when it
// cannot be written.
base::Result<std::string> EncodeHandshakePayload(const noisex::HandshakePayload& payload);

}  // namespace quorlet::node::net
