// The service account the network daemon runs as: system user and group
// "quorlet", home /var/lib/quorlet (not created), no login shell.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quorlet::node::platform {

inline constexpr std::string_view kServiceAccount = "quorlet";

// Whether a failed userdel or groupdel (its error and its output) means
// that the account was not there: exit status 6, or output naming the
// account with "does not exist" or "no such".
bool IsUserOrGroupNotExist(const base::Error& err, std::string_view output);

}  // namespace quorlet::node::platform
