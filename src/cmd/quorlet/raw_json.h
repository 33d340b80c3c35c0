// JSON objects whose member values are kept as the text they were written
// in, so a rewrite changes their layout and nothing else (a number such as
// 1.50 or 1e3 stays as it was).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorlet::cmd {

// Member name → the member's JSON text.
using RawObject = std::map<std::string, std::string>;

// The members of a text that is exactly one JSON object; a repeated name
// keeps its last value.
base::Result<RawObject> ParseRawObject(std::string_view text);

// Appends one valid JSON value re-indented by two spaces per level,
// starting at `depth`, every token copied as it is.
void IndentJSON(std::string_view raw, int depth, std::string& out);

// The object with its members sorted by name, indented by two spaces per
// level, with no line end after the closing brace. Fails when a value is
// not one JSON value.
base::Result<std::string> MarshalRawObject(const RawObject& object);

}  // namespace quorlet::cmd
