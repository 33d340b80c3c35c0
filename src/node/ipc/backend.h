// The execution daemon's side of the local socket protocol: the server
// checks peers, framing and request forms, then hands each request kind to
// the Backend (the exec service).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "node/exec/session_result.h"
#include "noisex/session.h"
#include "secret/secret.h"
#include "wire/value.h"

namespace quorlet::node::ipc {

class Backend {
 public:
  virtual ~Backend() = default;

  // Applies trust lines; gives the new head.
  virtual base::Result<std::string> Apply(const base::Context& ctx,
                                          const std::vector<base::Bytes>& entries) = 0;
  virtual base::Result<exec::SessionResult> Begin(const base::Context& ctx,
                                                  const secret::Secret& sid,
                                                  const secret::Secret& session_open,
                                                  const noisex::Claims& claims) = 0;
  virtual base::Status End(const base::Context& ctx, const secret::Secret& sid) = 0;
  // The result is a record in its JSON form (members under their JSON
  // names); the server turns it into plain CBOR values.
  virtual base::Result<nlohmann::ordered_json> RPC(const base::Context& ctx,
                                                   const secret::Secret& sid,
                                                   const wire::Map& request) = 0;
  virtual base::Status Sync(const base::Context& ctx, base::WallTime last_sync) = 0;
};

}  // namespace quorlet::node::ipc
