// What each kind of entry does to the state, with the checks that belong to
// it. Internal to validation.
#pragma once

#include <string_view>

#include "base/result.h"
#include "trust/body.h"
#include "trust/state_edit.h"
#include "trust/strict_time.h"

namespace quorlet::trust {

// Checks first and changes only once every check passed, so a failure
// leaves the state untouched. `t` is the entry's time.
base::Status ApplyTransition(StateEdit& edit, std::string_view kind, const Body& body, Time t);

}  // namespace quorlet::trust
