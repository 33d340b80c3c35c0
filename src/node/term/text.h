// Text checks shared by the account rule and the environment builder.
#pragma once

#include <string_view>

namespace quorlet::node::term {

// A NUL, carriage return or line feed would split a passwd field or an
// environment entry.
inline bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

}  // namespace quorlet::node::term
