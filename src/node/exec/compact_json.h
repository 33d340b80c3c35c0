// JSON text without its insignificant white space.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::node::exec {

// Drops every space, tab, CR and LF outside strings and keeps everything
// else as it stands (member order, escapes), so a trust line keeps its hash
// and signature and fits on one line of the stored copy. The text must be
// well-formed JSON.
std::string CompactJSON(std::string_view json);

}  // namespace quorlet::node::exec
