/*
 * Decodes, validates, counts, classifies and trims UTF-8, with DecodeRune as the one place that
 * judges a sequence. The scanning functions advance by the size it returns, which is at least 1
 * even for bad input, so they always reach the end. AppendRune goes the other way and writes only
 * sequences that DecodeRune accepts.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace quorlet::base {

// Failure always gives size 1, whatever length the first byte announced, so a caller resumes at
// the very next byte.
Rune DecodeRune(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  Rune bad;
  if (n == 0) return bad;
  unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  size_t len;
  char32_t min;
  char32_t c;
  // The first byte fixes the length, and min is the smallest value that needs that length. C0 80
  // decodes to 0, below 0x80, and is refused as overlong.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, c = b0 & 0x07;
  } else {
    return bad;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop inside the
  // buffer.
  if (n < len) return bad;
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return bad;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // ED A0 80 has well-formed bytes but decodes to the surrogate U+D800, so the value needs its own
  // check.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad;
  return {c, len, true};
}

bool ValidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time, as most text is.
    uint64_t word;
    if (i + sizeof word <= text.size()) {
      // Copying avoids an unaligned read. A word with any high bit set falls through to the
      // single-character path.
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080) == 0) {
        i += sizeof word;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    Rune r = DecodeRune(text.substr(i));
    if (!r.valid) return false;
    i += r.size;
  }
  return true;
}

void AppendRune(std::string& out, char32_t c) {
  // The replacement then takes the three-byte branch and is written as EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    // A truncated sequence counts once per byte: E2 82 alone makes two.
    i += DecodeRune(text.substr(i)).size;
    ++count;
  }
  return count;
}

bool IsPrintRune(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0xA0 || c == 0xAD || c == 0x1680) return false;
  if (c >= 0x2000 && c <= 0x200F) return false;  // spaces, zero-width marks
  if (c >= 0x2028 && c <= 0x202F) return false;  // separators, embeddings
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c == 0x3000 || c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;  // private use
  return c <= 0x10FFFF;
}

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  // start equal to the text's size means that no character to keep has been found yet.
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const Rune r = DecodeRune(text.substr(i));
    if (!r.valid || !IsSpaceRune(r.value)) {
      if (start == text.size()) start = i;
      // Moves past every kept character, so inner spaces survive: " a b " ends with start 1 and
      // end 4, which is "a b".
      end = i + r.size;
    }
    i += r.size;
  }
  if (start == text.size()) return text.substr(text.size());
  return text.substr(start, end - start);
}

}  // namespace quorlet::base
