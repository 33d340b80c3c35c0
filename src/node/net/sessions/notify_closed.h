// Tells the device and then the relay that the node ends a session.
#pragma once

#include <string_view>

#include "base/context.h"
#include "node/net/sessions/session_config.h"

namespace quorlet::node::net {

// A close frame carrying code to the device, then "session_closed" to the
// relay. A part that cannot be encoded is skipped; send errors are ignored.
void NotifyClosed(const base::Context& ctx, const FrameSender& sender, std::string_view code,
                  const SessionID& id);

}  // namespace quorlet::node::net
