// UTF-8 decoding and encoding with the strict rules every reader here uses:
// no overlong forms, no surrogate code points, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// Whether every byte of `text` is below 0x80. Inline, and a word at a time:
// readers run it on every short text and name, where the vector loop a
// compiler makes of a byte loop costs more than the text.
inline bool IsASCII(std::string_view text) {
  uint64_t high = 0;
  size_t i = 0;
  for (; i + sizeof high <= text.size(); i += sizeof high) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080) == 0;
}

// Appends the UTF-8 form of `c`; invalid code points append U+FFFD.
void AppendRune(std::string& out, char32_t c);

// Characters in `text`, an invalid byte counting as one.
size_t RuneCount(std::string_view text);

// Whether `c` prints as itself in a quoted text: no controls, no format
// characters, and no spaces other than U+0020.
bool IsPrintRune(char32_t c);

// White space as Unicode defines it: the ASCII blank, tab, line feed,
// vertical tab, form feed and carriage return, U+0085, U+00A0 and the
// space separators, line separator and paragraph separator.
bool IsSpaceRune(char32_t c);

// `text` without the white space at either end; an invalid byte is no
// white space.
std::string_view TrimUnicodeSpace(std::string_view text);

}  // namespace quorlet::base
