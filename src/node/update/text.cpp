/*
 * Trims and lower-cases text without regard to the locale. Trimming returns a view into the
 * caller's text, so that text must outlive the result, while lower-casing returns a copy.
 */
#include "node/update/text.h"

#include "base/utf8.h"

namespace quorlet::node::update {
namespace {

bool IsWhiteSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    if (!r.valid || !IsWhiteSpace(r.value)) break;
    s.remove_prefix(r.size);
  }
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    // UTF-8 is decoded forwards, so the last character is found by trying suffixes of 1 to 4
    // bytes. For U+3000 (E3 80 80) the first two tries fail and the third removes it.
    for (size_t k = 1; k <= 4 && k <= s.size(); ++k) {
      base::Rune r = base::DecodeRune(s.substr(s.size() - k));
      if (r.valid && r.size == k && IsWhiteSpace(r.value)) {
        s.remove_suffix(k);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace quorlet::node::update
