// A store that fails every write of the checkpoint once `broken` is set, as
// a disk that filled up after the day file's replacement, or a crash right
// after it, leaves the files.
#pragma once

#include "node/audit/names.h"
#include "node/audit/testing/forwarding_store.h"
#include "trust/code.h"

namespace quorlet::node::audit::testing {

class CheckpointWriteFails : public ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  using ForwardingStore::WriteAtomic;
  base::Status WriteAtomic(const base::Context& ctx, std::string_view name,
                           std::string_view data) override {
    if (broken && name == kCheckpointName) return base::Fail(trust::kTrustStorage);
    return inner_.WriteAtomic(ctx, name, data);
  }
  bool broken = false;
};

}  // namespace quorlet::node::audit::testing
