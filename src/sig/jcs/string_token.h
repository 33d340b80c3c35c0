// String tokens of the canonical form: strict reading of escapes and the
// canonical rewriting of a decoded string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlet::sig::jcs {

// Reads the string token whose opening quote is text[pos], appending its
// decoded content to `decoded` and moving pos past the closing quote. The
// text must already be known to be valid UTF-8. False for any refusal:
// raw control characters, unknown escapes, short \u escapes and surrogate
// escapes that do not form a pair.
bool ReadString(std::string_view text, size_t& pos, std::string& decoded);

// Appends the canonical quoted form of a decoded string.
void quote(std::string_view decoded, std::string& out);

}  // namespace quorlet::sig::jcs
