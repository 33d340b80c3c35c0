// The privilege boundary between the two daemons: what the execution
// daemon's socket server hands to the service behind it, once it has
// checked the peer, the framing and the form of the request. A failure
// answers with its code (trust, metrics, session or terminal family;
// "trust_state" for an error without one), and ends the connection for
// every kind but "rpc".
//
// Begin and End run under the server's session-table lock, which is taken
// before any lock of the backend; Apply, RPC and Sync run without it, from
// several connections at once.
#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "noisex/session.h"
#include "secret/secret.h"
#include "wire/value.h"

namespace quorlet::node::ipc {

// The answer to an admitted session.
struct SessionResult {
  bool restricted = false;  // the node is in restricted mode
  bool cooldown = false;    // the device's cooldown has not yet ended
};

class Backend {
 public:
  virtual ~Backend() = default;

  // "trust.apply": one or more trust lines, offered in order to the node's
  // own trust copy; gives the new head. "trust_storage" for an ended
  // context, an earlier storage failure, or a failed write or audit record.
  // A line the chain refuses gives its trust code ("trust_previous" for a
  // sequence-0 line other than the pinned genesis, "trust_fork" for a new
  // line while forked) and nothing of the call is kept; a conflict at a held
  // sequence saves the copy up to it and gives "trust_fork".
  virtual base::Result<std::string> Apply(const base::Context& ctx,
                                          const std::vector<base::Bytes>& entries) = 0;

  // "session.begin": sid is the one the session-open object names, the
  // claims what Noise message 1 proved. In order: "session_sid" unless sid
  // is 16 bytes; "trust_storage" after a storage failure or while the audit
  // log is not ready; "session_node" when this node is inactive or its key
  // expired; "noise_state" with 16 sessions admitted; the code of the
  // session-open checks; "trust_storage" when the admission cannot be
  // recorded (nothing admitted).
  virtual base::Result<SessionResult> Begin(const base::Context& ctx, const secret::Secret& sid,
                                            const secret::Secret& session_open,
                                            const noisex::Claims& claims) = 0;

  // "session.end", and each session of a connection that ended, whichever
  // connection names it: "session_sid" when sid names no admitted session;
  // "noise_state" for an ended context, the session kept; the audit log's
  // code when the end cannot be recorded, the session ended all the same.
  virtual base::Status End(const base::Context& ctx, const secret::Secret& sid) = 0;

  // "rpc": a device's request ("id", "m", "p") for the session sid; without
  // a non-empty text "m", "trust_state". Before the method: "trust_storage"
  // after a storage failure, for an ended context or (but for
  // "audit.verify") while the audit log is not ready; "session_sid" for a
  // malformed or unknown session; "session_clock" when the clock went back
  // more than 120 s; "noise_state" for a session 24 hours old;
  // "session_node"; "trust_inactive_device" when the session's device is no
  // longer active. Then "trust_kind" for an unknown method, "trust_state"
  // for its parameters, "trust_storage" when its data cannot be read. The
  // result holds only the plain values that the CBOR writer takes.
  virtual base::Result<wire::Value> RPC(const base::Context& ctx, const secret::Secret& sid,
                                        const wire::Map& request) = 0;

  // "sync": the time of the network daemon's last trust sync, by which the
  // node enters or leaves restricted mode. "trust_storage" for an ended
  // context; the audit log's code when a change of mode cannot be recorded.
  virtual base::Status Sync(const base::Context& ctx, base::WallTime last_sync) = 0;
};

}  // namespace quorlet::node::ipc
