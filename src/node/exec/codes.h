// The refusals the exec service raises, and how a failure becomes the
// trust code that audit records and replies carry.
#pragma once

#include <string>

#include "base/error.h"
#include "base/result.h"
#include "trust/code.h"

namespace quorlet::node::exec {

inline std::unexpected<base::Error> StorageFailure() {
  return base::Fail(trust::kTrustStorage.Err());
}
inline std::unexpected<base::Error> StateFailure() { return base::Fail(trust::kTrustState.Err()); }

// The error's trust code text, or "trust_state" when it carries none.
std::string TrustCode(const base::Error& err);

}  // namespace quorlet::node::exec
