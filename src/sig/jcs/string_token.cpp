/*
 * Converts between JSON string tokens and their decoded content. Both directions copy runs of
 * plain characters in one go and stop only at a character that needs handling: reading resolves
 * escapes there, writing produces them. Reading is strict and fails at the first bad byte, whereas
 * writing has no failure result.
 */
#include "sig/jcs/string_token.h"

#include "base/json_run.h"
#include "base/utf8.h"

namespace quorlet::sig::jcs {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads "\uXXXX" at text[pos]; false unless all four digits are hex.
bool ReadUnitEscape(std::string_view text, size_t pos, char32_t& unit) {
  // The length test comes first, so it also covers a pos at or past the end, as when a high
  // surrogate closes the text.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
  unit = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    int v = HexValue(text[i]);
    if (v < 0) return false;
    // Each digit shifts the earlier ones up four bits: 00e9 gives 0, 0, 0xe, then 0xe9.
    unit = (unit << 4) | static_cast<char32_t>(v);
  }
  return true;
}

// Appends the run of characters that stand for themselves, both in a
// string token and in its canonical form, that starts at s[from]; gives
// where it ends.
size_t AppendPlainRun(std::string_view s, size_t from, std::string& out) {
  const size_t end = base::JSONRunEnd(s, from);
  out.append(s.data() + from, end - from);
  return end;
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

// The opening quote is assumed, not checked. On failure pos is unchanged, but `decoded` may
// already hold part of the content, which the caller must discard or wipe.
bool ReadString(std::string_view text, size_t& pos, std::string& decoded) {
  size_t i = pos + 1;
  while (i < text.size()) {
    i = AppendPlainRun(text, i, decoded);
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    // Past this test the run can only have stopped at a backslash, so the next byte selects the
    // escape.
    if (c < 0x20) return false;
    if (i + 1 >= text.size()) return false;
    switch (text[i + 1]) {
      case '"': decoded += '"'; break;
      case '\\': decoded += '\\'; break;
      case '/': decoded += '/'; break;
      case 'b': decoded += '\b'; break;
      case 'f': decoded += '\f'; break;
      case 'n': decoded += '\n'; break;
      case 'r': decoded += '\r'; break;
      case 't': decoded += '\t'; break;
      case 'u': {
        char32_t unit = 0;
        // A low surrogate is valid only as the second half of a pair, which is read below.
        if (!ReadUnitEscape(text, i, unit) || IsLowSurrogate(unit)) return false;
        if (IsHighSurrogate(unit)) {
          char32_t low = 0;
          if (!ReadUnitEscape(text, i + 6, low) || !IsLowSurrogate(low)) return false;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        base::AppendRune(decoded, unit);
        i += 6;
        // Skips the two-byte step below, since i has already moved 6 or 12 bytes.
        continue;
      }
      default: return false;
    }
    i += 2;
  }
  // The text ended before a closing quote.
  return false;
}

// After each run i rests on the character to escape, and the loop's own increment steps past it.
void quote(std::string_view decoded, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < decoded.size(); ++i) {
    i = AppendPlainRun(decoded, i, out);
    if (i == decoded.size()) break;
    auto c = static_cast<unsigned char>(decoded[i]);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:  // the other control characters
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

}  // namespace quorlet::sig::jcs
