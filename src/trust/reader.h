// Reading a verified trust state: which devices are active.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "trust/state.h"

namespace quorlet::trust {

class StateSource {
 public:
  virtual ~StateSource() = default;
  // The verified state; StorageError() once ctx has ended or the storage failed.
  virtual base::Result<State> VerifiedState(const base::Context& ctx) const = 0;
};

// The Ed25519 key text of a device that is active in `source`'s state,
// cooldown or not; kTrustInactiveDevice for an unknown or inactive device
// and StorageError() without a source, with an ended context or when the
// state cannot be read.
base::Result<std::string> ActiveDeviceIn(const StateSource* source, const base::Context& ctx,
                                         std::string_view device_id);

// Reads a state source on behalf of a caller that must not take the
// source owner's own lock.
class Reader {
 public:
  explicit Reader(std::shared_ptr<const StateSource> source) : source_(std::move(source)) {}

  base::Result<std::string> ActiveDevice(const base::Context& ctx,
                                         std::string_view device_id) const {
    return ActiveDeviceIn(source_.get(), ctx, device_id);
  }

 private:
  std::shared_ptr<const StateSource> source_;
};

}  // namespace quorlet::trust
