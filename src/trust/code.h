// The trust chain's error codes: short texts reported unchanged on the wire
// and in logs.
#pragma once

#include "base/code.h"

namespace quorlet::trust {

inline const base::CodeDomain kCodeDomain{"trust"};
using Code = base::Code<kCodeDomain>;

}  // namespace quorlet::trust
