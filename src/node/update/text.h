// Text helpers shared by the readers of release texts and versions.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::node::update {

// Strips white space, Unicode's included, from both ends.
std::string_view TrimSpace(std::string_view s);

// Lower-cases ASCII letters only: the names and schemes compared with it
// are ASCII, and no other character may turn into one of their letters.
std::string LowerASCII(std::string_view s);

}  // namespace quorlet::node::update
