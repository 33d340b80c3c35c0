// `device approve [CODE]`: the approver server checks a new device's
// pending request against its own trust copy, shows what the operator must
// compare with the device's screen, and on confirmation signs the device's
// "add_device" entry with its node key and submits it to the console. No
// local file is written: the node's copies learn the entry from the relay.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "cmd/quorlet/device/device_deps.h"
#include "cmd/quorlet/handler_result.h"

namespace quorlet::cmd {

// Every refusal prints its own message and returns no error.
HandlerResult RunDeviceApprove(const base::Context& ctx, const DeviceDeps& deps,
                               const std::vector<std::string>& args);

}  // namespace quorlet::cmd
