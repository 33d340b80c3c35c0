// The trust entry by which an approver server adds a device: signed with the
// node's own key, made "via" "node" so the device is active at once.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "node/net/node_keys.h"
#include "trust/body.h"
#include "trust/state.h"

namespace quorlet::cmd {

// The compact signed line of an "add_device" entry that follows the state's
// head, made at `approved_at` (whole seconds), carrying the device record
// as the console gave it with "added_at" set to the entry's time.
base::Result<std::string> BuildNodeAddDevice(const node::net::NodeKeys& keys,
                                             base::WallTime approved_at, const trust::State& state,
                                             const trust::DeviceRec& device);

}  // namespace quorlet::cmd
