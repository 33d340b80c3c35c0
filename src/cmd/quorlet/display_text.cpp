#include "cmd/quorlet/display_text.h"

#include "base/utf8.h"

namespace quorlet::cmd {
namespace {

// The characters that change the direction of the text around them: the
// marks, embeddings, overrides and isolates.
bool IsBidiControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// "\x" and two hex digits, or "\u" and four.
void AppendEscape(std::string& out, char kind, uint32_t value, int digits) {
  constexpr char kHex[] = "0123456789abcdef";
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string DisplayText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const base::Rune r = base::DecodeRune(text.substr(i));
    if (!r.valid || r.value < 0x20 || r.value == 0x7F) {
      AppendEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
      i += 1;
      continue;
    }
    if ((r.value >= 0x80 && r.value <= 0x9F) || IsBidiControl(r.value)) {
      AppendEscape(out, 'u', r.value, 4);
    } else {
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

}  // namespace quorlet::cmd
