// The confirmation code drawn in a box, for the operator to compare against
// the approval page.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::cmd {

// Three lines joined by "\n" with no line end after the last. The box is
// measured in the code's bytes, so it fits codes of single-byte characters.
std::string BigCode(std::string_view code);

}  // namespace quorlet::cmd
