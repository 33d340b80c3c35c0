// Number tokens of the canonical form: checked, read as binary64 and
// written in the ECMAScript Number-to-text form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlet::sig::jcs {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the number token at text[pos] (up to white space, ",", "]", "}" or
// the end) and appends its canonical text. With `integers_only` the token
// must be an integer within ±(2^53 − 1). False for any refusal.
bool ReadNumber(std::string_view text, size_t& pos, bool integers_only, std::string& out);

// The ECMAScript text of a finite binary64 value.
void AppendNumber(double value, std::string& out);

}  // namespace quorlet::sig::jcs
