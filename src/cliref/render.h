// The one-line usage text of a command.
#pragma once

#include <string>

#include "cliref/command.h"

namespace quorlet::cliref {

// "quorlet", the words, the argument text and each flag in brackets:
// "quorlet server info <name> [--json]".
std::string Synopsis(const Command& command);

}  // namespace quorlet::cliref
