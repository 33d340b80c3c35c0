// Text that came from the console (codes, links, names, versions), made
// safe to print on a terminal: a console cannot move the cursor, recolour,
// reorder or break lines of what the command line prints around it.
#pragma once

#include <string>
#include <string_view>

namespace quorlet::cmd {

// `text` with C0 controls (ESC among them), DEL and bytes that are not
// UTF-8 written as "\xHH", and C1 controls and bidirectional formatting
// characters written as "\uHHHH"; everything else as it is. For display
// only: bytes that are sent back or signed keep their own form.
std::string DisplayText(std::string_view text);

}  // namespace quorlet::cmd
