// The network daemon's in-memory trust copy as the relay client sees it:
// one line offered at a time.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "trust/chain.h"

namespace quorlet::node::net {

class TrustApplier {
 public:
  virtual ~TrustApplier() = default;
  virtual base::Status Apply(base::ByteView line) = 0;
};

// A trust chain as the trust copy; the chain must outlive it.
class ChainApplier final : public TrustApplier {
 public:
  explicit ChainApplier(trust::Chain& chain) : chain_(chain) {}
  base::Status Apply(base::ByteView line) override { return chain_.Apply(base::AsText(line)); }

 private:
  trust::Chain& chain_;
};

}  // namespace quorlet::node::net
