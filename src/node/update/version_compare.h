// The order of release versions, used by self-update and by the network
// daemon's minimum-version rule.
#pragma once

#include <string_view>

namespace quorlet::node::update {

// -1 when a is older than b, 0 when equal, 1 when newer. Never fails: a
// piece it cannot read counts as 0, and text after a piece's digits sorts
// the version just below the same version without it.
int CompareVersion(std::string_view a, std::string_view b);

}  // namespace quorlet::node::update
