// Names of temporary files: a pattern whose last "*" stands for a random
// number, so that a name can be told for one of its pattern when a killed
// writer left the file behind.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::node::platform {

// A random unsigned 64-bit number in decimal, from the system random source.
base::Result<std::string> RandomNumberText();

// The pattern with its last "*" replaced by RandomNumberText; the number is
// appended when there is no "*".
base::Result<std::string> TempName(std::string_view pattern);

// Whether TempName(pattern) can give name.
bool IsTempName(std::string_view name, std::string_view pattern);

}  // namespace quorlet::node::platform
