// Fixed error values of the update component.
#pragma once

#include "base/error.h"

namespace quorlet::node::update {

inline const base::Error ErrReleaseUnavailable{"update: latest release unavailable"};

}  // namespace quorlet::node::update
