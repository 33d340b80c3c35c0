// String tokens of the canonical form: strict reading of escapes and the
// canonical rewriting of a decoded string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_run.h"

namespace quorlet::sig::jcs {

// Reads the string token whose opening quote is text[pos], appending its
// decoded content to `decoded` and moving pos past the closing quote. The
// text must already be known to be valid UTF-8. False for any refusal:
// raw control characters, unknown escapes, short \u escapes and surrogate
// escapes that do not form a pair.
bool ReadString(std::string_view text, size_t& pos, std::string& decoded);

// The content of the string token whose opening quote is text[pos] when it
// holds no escape and no raw control character: then the token is its own
// canonical form. Moves pos past the closing quote; nullopt, with pos
// unchanged, for any other token. Inline: it is read for nearly every
// name and string.
inline std::optional<std::string_view> ReadPlainString(std::string_view text, size_t& pos) {
  const size_t end = base::JSONRunEnd(text, pos + 1);
  if (end == text.size() || text[end] != '"') return std::nullopt;
  std::string_view content = text.substr(pos + 1, end - pos - 1);
  pos = end + 1;
  return content;
}

// Appends the canonical quoted form of a decoded string.
void quote(std::string_view decoded, std::string& out);

}  // namespace quorlet::sig::jcs
