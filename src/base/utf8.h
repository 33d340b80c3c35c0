// UTF-8 decoding and encoding with the strict rules every reader here uses:
// no overlong forms, no surrogate code points, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlet::base {

struct Rune {
  char32_t value = 0;
  size_t size = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the first character of `text` (which must not be empty).
Rune DecodeRune(std::string_view text);

bool ValidUTF8(std::string_view text);

// Appends the UTF-8 form of `c`; invalid code points append U+FFFD.
void AppendRune(std::string& out, char32_t c);

// Characters in `text`, an invalid byte counting as one.
size_t RuneCount(std::string_view text);

// Whether `c` prints as itself in a quoted text: no controls, no format
// characters, and no spaces other than U+0020.
bool IsPrintRune(char32_t c);

}  // namespace quorlet::base
