// The plain-text layouts of the server listings: the table of
// `servers list` and the detail lines of `server info`. Console texts are
// shown through DisplayText, so a name cannot draw lines of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/quorlet/console/answers.h"
#include "i18n/i18n.h"

namespace quorlet::cmd {

// The catalogue's word for the online flag; "online" or "offline" when the
// catalogue has no text, or an empty one, for it.
std::string StatusWord(const i18n::Catalog& catalog, bool online);

// text filled with blanks to `width` characters (code points); a longer
// text stays whole.
std::string PadRight(std::string_view text, size_t width);

// The heading, its rule and one line per node, each "%-20s %-10s %-20s
// %-10s\n".
std::string ServerTable(const i18n::Catalog& catalog, const std::vector<console::NodeMeta>& nodes);

std::string ServerDetail(const i18n::Catalog& catalog, const console::NodeMeta& node);

}  // namespace quorlet::cmd
