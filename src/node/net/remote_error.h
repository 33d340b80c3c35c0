// A code of the execution daemon that the network daemon has no typed code
// for; its error text is the code alone, and it is found wherever it is
// wrapped, so callers can report it as it came.
#pragma once

#include "base/code.h"

namespace quorlet::node::net {

inline const base::CodeDomain kRemoteErrorDomain{"net.remote"};
using RemoteError = base::Code<kRemoteErrorDomain>;

}  // namespace quorlet::node::net
