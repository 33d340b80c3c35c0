// Random parts of temporary file names.
#pragma once

#include <string>

#include "base/result.h"

namespace quorlet::node::platform {

// A random unsigned 64-bit number in decimal, from the system random source.
base::Result<std::string> RandomNumberText();

}  // namespace quorlet::node::platform
