/*
 * Looks up a device's key in a verified state requested anew for each call.
 */
#include "trust/reader.h"

#include "trust/code.h"

namespace quorlet::trust {

base::Result<std::string> ActiveDeviceIn(const StateSource* source, const base::Context& ctx,
                                         std::string_view device_id) {
  if (source == nullptr || ctx.Done()) return base::Fail(StorageError());
  auto state = source->VerifiedState(ctx);
  // The source's own error is dropped in favour of StorageError().
  if (!state) return base::Fail(StorageError());
  auto it = state->devices.find(device_id);
  // The map also holds inactive devices, so finding one is not enough.
  if (it == state->devices.end() || !it->second.active) return base::Fail(kTrustInactiveDevice);
  return it->second.record.ed25519;
}

}  // namespace quorlet::trust
