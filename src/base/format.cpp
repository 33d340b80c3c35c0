/*
 * Turns a format string and a list of type-tagged arguments into text. FormatArgs drives the work:
 * it copies literal bytes, parses each directive into a Spec, takes the next argument, has Render
 * make the body and Pad bring it to the width. Render hands numbers to the decimal, hex and float
 * helpers and a misfit to Bad, so a wrong directive shows up in the output instead of failing.
 * Errors printed by %w are also collected through the `wrapped` pointer, in the order of the
 * format. Quote serves %q and outside callers alike.
 */
#include "base/format.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "base/utf8.h"

namespace quorlet::base {
namespace {

// One parsed directive. A width or precision of -1 means none was written, which is not the same
// as 0: %.0f prints no decimals, while %f prints six.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool zero = false;
  bool space = false;
  bool sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

void AppendHex(std::string& out, uint64_t v, bool upper) {
  // 64 bits need at most 16 hex digits, so to_chars cannot run out of room.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string digits(buf, res.ptr);
  if (upper) {
    for (auto& c : digits) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  out += digits;
}

std::string HexOfBytes(std::span<const uint8_t> bytes, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The fewest digits that read back as the same double; the exponent form
// ("1e+21", "1.5e-05") when the exponent is below -4 or at least 21.
std::string ShortestFloat(double d) {
  // Only NaN differs from itself. The three special values leave here because the digit handling
  // below expects a mantissa and an exponent.
  if (d != d) return "NaN";
  if (d == 1.0 / 0.0) return "+Inf";
  if (d == -1.0 / 0.0) return "-Inf";
  char buf[64];
  // Without a precision to_chars yields the shortest digits that round-trip; the scientific form
  // gives them apart from the exponent. 123456.0 becomes "1.23456e+05", hence digits "123456" and
  // exp 5.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto e = sci.find('e');
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string mant = sci.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    // The exponent has at least two digits, as in "1e-05".
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    // The leading digit stands at place -exp after the point, so -exp - 1 zeros go before it:
    // 0.0001 has exp -4 and gets three.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    // The number is whole and its digits end at or before the units place: 100 has digits "1" and
    // exp 2, so two zeros are added.
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    // The point falls inside the digits, after exp + 1 of them: 2.5 has digits "25" and exp 0,
    // split after the first.
    out.append(digits, 0, static_cast<size_t>(exp) + 1);
    out += '.';
    out.append(digits, static_cast<size_t>(exp) + 1);
  }
  return out;
}

// Builds a C directive from the sign flags, the precision and the verb alone. The width is left
// out because Pad applies it later, counted in characters.
std::string Printf(const Spec& spec, double d, char verb) {
  std::string f = "%";
  if (spec.plus) f += '+';
  if (spec.space) f += ' ';
  f += '.';
  f += std::to_string(spec.precision < 0 ? 6 : spec.precision);
  f += verb;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, f.c_str(), d);
  if (n < 0) return {};
  // snprintf returns the full length even when it had to cut the text. A result of 512 or more, as
  // from %.600f, is therefore formatted again into a buffer of the exact size plus the terminator.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), f.c_str(), d);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Reads `v` when negative_allowed is set and `u` otherwise; callers pass 0 for the unused one. The
// result may already be filled to the width with zeros.
std::string Decimal(int64_t v, bool negative_allowed, uint64_t u, const Spec& spec) {
  std::string digits;
  bool neg = false;
  if (negative_allowed) {
    neg = v < 0;
    // Subtracting in unsigned arithmetic gives the magnitude of the lowest int64_t too, where
    // negating `v` itself would overflow.
    uint64_t mag = neg ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    digits = std::to_string(mag);
  } else {
    digits = std::to_string(u);
  }
  if (spec.precision >= 0 && digits.size() < static_cast<size_t>(spec.precision)) {
    // A precision is a minimum count of digits and leaves the sign out: %.3d of -7 gives "-007".
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  std::string sign = neg ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  // Zeros must go between sign and digits, which Pad could not do once they are joined: %05d of
  // -42 has a total of 3, so two zeros make "-0042". An explicit precision or the minus flag turns
  // this off.
  if (spec.zero && !spec.minus && spec.precision < 0 && spec.width > 0) {
    size_t total = sign.size() + digits.size();
    if (total < static_cast<size_t>(spec.width)) {
      digits.insert(0, static_cast<size_t>(spec.width) - total, '0');
    }
  }
  return sign + digits;
}

std::string BytesList(std::span<const uint8_t> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

// The type names shown in misfit and leftover texts. They follow the stored kind, not the C++
// type: a char reads as "int", and an object printed through String() as "string".
std::string KindName(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kSigned: return "int";
    case FormatArg::Kind::kUnsigned: return "uint";
    case FormatArg::Kind::kFloat: return "float64";
    case FormatArg::Kind::kBool: return "bool";
    case FormatArg::Kind::kText: return "string";
    case FormatArg::Kind::kBytes: return "[]uint8";
    case FormatArg::Kind::kError: return "error";
    case FormatArg::Kind::kVerbatim: return "verbatim";
  }
  return "?";
}

// The form without flags, width or precision. It must answer for each kind, since Bad and the
// leftover list call it with whatever argument they were given.
std::string DefaultForm(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kSigned: return std::to_string(a.Signed());
    case FormatArg::Kind::kUnsigned: return std::to_string(a.Unsigned());
    case FormatArg::Kind::kFloat: return ShortestFloat(a.Float());
    case FormatArg::Kind::kBool: return a.Bool() ? "true" : "false";
    case FormatArg::Kind::kText: return std::string(a.Text());
    case FormatArg::Kind::kBytes: return BytesList(a.Bytes());
    case FormatArg::Kind::kError: return a.Err()->Text();
    case FormatArg::Kind::kVerbatim: return std::string(a.Text());
  }
  return {};
}

std::string Bad(const Spec& spec, const FormatArg& a) {
  return std::string("%!") + spec.verb + "(" + KindName(a) + "=" + DefaultForm(a) + ")";
}

// Cuts between characters, not bytes, so a multi-byte character is kept whole or dropped. A
// negative precision means no cut.
std::string TruncateRunes(std::string_view text, int precision) {
  if (precision < 0) return std::string(text);
  size_t pos = 0;
  for (int n = 0; n < precision && pos < text.size(); ++n) {
    pos += DecodeRune(text.substr(pos)).size;
  }
  return std::string(text.substr(0, pos));
}

// Makes the body of one directive without its width, which the caller adds through Pad. Its one
// side effect is appending the error of a %w to `wrapped`.
std::string Render(const Spec& spec, const FormatArg& a, std::vector<Error>* wrapped) {
  using K = FormatArg::Kind;
  switch (spec.verb) {
    case 'v':
    case 's':
      // A precision on %v or %s of a float counts significant digits; without one the float falls
      // through to its shortest form.
      if (a.kind() == K::kFloat && spec.precision >= 0) return Printf(spec, a.Float(), 'g');
      if (a.kind() == K::kText) return TruncateRunes(a.Text(), spec.precision);
      if (a.kind() == K::kSigned) return Decimal(a.Signed(), true, 0, spec);
      if (a.kind() == K::kUnsigned) return Decimal(0, false, a.Unsigned(), spec);
      return TruncateRunes(DefaultForm(a), spec.precision);
    case 'w':
      if (a.kind() != K::kError) return Bad(spec, a);
      // Format passes null here, so there %w prints the error but records nothing.
      if (wrapped != nullptr) wrapped->push_back(*a.Err());
      return a.Err()->Text();
    case 'd':
      if (a.kind() == K::kSigned) return Decimal(a.Signed(), true, 0, spec);
      if (a.kind() == K::kUnsigned) return Decimal(0, false, a.Unsigned(), spec);
      if (a.kind() == K::kBytes) return BytesList(a.Bytes());
      return Bad(spec, a);
    case 'q':
      if (a.kind() == K::kText) return Quote(a.Text());
      if (a.kind() == K::kError) return Quote(a.Err()->Text());
      if (a.kind() == K::kBytes) {
        return Quote(std::string_view(reinterpret_cast<const char*>(a.Bytes().data()),
                                      a.Bytes().size()));
      }
      if (a.kind() == K::kSigned) {
        std::string r;
        // An integer under %q is taken as a character code and put in single quotes: 97 gives 'a'.
        // The single quote itself needs a backslash to stay readable.
        AppendRune(r, static_cast<char32_t>(a.Signed()));
        return r == "'" ? "'\\''" : "'" + r + "'";
      }
      return Bad(spec, a);
    case 'x':
    case 'X': {
      bool upper = spec.verb == 'X';
      std::string out;
      if (a.kind() == K::kSigned) {
        // A negative value prints as a minus and the hex of its magnitude, not as two's
        // complement: -255 gives "-ff", or "-0xff" with the sharp flag.
        int64_t v = a.Signed();
        if (v < 0) out += '-';
        if (spec.sharp) out += upper ? "0X" : "0x";
        AppendHex(out, v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), upper);
        return out;
      }
      if (a.kind() == K::kUnsigned) {
        if (spec.sharp) out += upper ? "0X" : "0x";
        AppendHex(out, a.Unsigned(), upper);
        return out;
      }
      if (a.kind() == K::kText) {
        return HexOfBytes(std::span(reinterpret_cast<const uint8_t*>(a.Text().data()),
                                    a.Text().size()), upper);
      }
      if (a.kind() == K::kBytes) return HexOfBytes(a.Bytes(), upper);
      return Bad(spec, a);
    }
    case 't':
      if (a.kind() == K::kBool) return a.Bool() ? "true" : "false";
      return Bad(spec, a);
    case 'c':
      if (a.kind() == K::kSigned || a.kind() == K::kUnsigned) {
        std::string r;
        AppendRune(r, static_cast<char32_t>(a.kind() == K::kSigned ? a.Signed()
                                                                   : static_cast<int64_t>(a.Unsigned())));
        return r;
      }
      return Bad(spec, a);
    case 'f':
    case 'e':
      if (a.kind() == K::kFloat) return Printf(spec, a.Float(), spec.verb);
      // Signed integers are accepted and converted to double, so magnitudes above 2^53 may be
      // rounded.
      if (a.kind() == K::kSigned) return Printf(spec, static_cast<double>(a.Signed()), spec.verb);
      return Bad(spec, a);
    case 'g':
      if (a.kind() == K::kFloat) {
        return spec.precision < 0 ? ShortestFloat(a.Float()) : Printf(spec, a.Float(), 'g');
      }
      return Bad(spec, a);
    default:
      return Bad(spec, a);
  }
}

void Pad(std::string& out, const std::string& body, const Spec& spec) {
  // The width counts characters: "é" is two bytes but one character, so %3s adds two spaces.
  size_t runes = RuneCount(body);
  size_t pad = spec.width > 0 && runes < static_cast<size_t>(spec.width)
                   ? static_cast<size_t>(spec.width) - runes
                   : 0;
  if (spec.minus) {
    out += body;
    out.append(pad, ' ');
  } else {
    // For %d Decimal has already placed the zeros it wants behind the sign, so what is missing
    // here is spaces: %05.3d of 7 gives two spaces and "007".
    out.append(pad, spec.zero && spec.verb != 'd' ? '0' : ' ');
    out += body;
  }
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FormatArg* const> args,
                       std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    Spec spec;
    // Flags may come in any order and repeat. A leading 0 is taken here, so %05d means the zero
    // flag and width 5.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') spec.minus = true;
      else if (f == '+') spec.plus = true;
      else if (f == '0') spec.zero = true;
      else if (f == ' ') spec.space = true;
      else if (f == '#') spec.sharp = true;
      else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + (format[i] - '0');
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits counts as precision 0.
      spec.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec.precision = spec.precision * 10 + (format[i] - '0');
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      // The format ended inside a directive. Leaving the loop still reaches the leftover check, so
      // unused arguments are reported as well.
      break;
    }
    spec.verb = format[i++];
    if (next >= args.size()) {
      out += "%!";
      out += spec.verb;
      out += "(MISSING)";
      // Scanning goes on, so the rest of the text is kept and each later directive that needs an
      // argument reports its own absence.
      continue;
    }
    const FormatArg& arg = *args[next++];
    // Tested before Render and Pad, so neither the verb, even an unknown one, nor the width can
    // alter this text.
    if (arg.kind() == FormatArg::Kind::kVerbatim) {
      out += arg.Text();
      continue;
    }
    Pad(out, Render(spec, arg, wrapped), spec);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += KindName(*args[k]) + "=" + DefaultForm(*args[k]);
    }
    out += ")";
  }
  return out;
}

// Walks the text by characters, and by single bytes where it is not valid UTF-8, so each input
// byte is accounted for in the output.
std::string Quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    Rune r = DecodeRune(text.substr(i));
    if (!r.valid) {
      out += "\\x";
      out += kHex[static_cast<uint8_t>(text[i]) >> 4];
      out += kHex[static_cast<uint8_t>(text[i]) & 15];
      // Moves on by just one byte, so decoding resumes at the next byte and a valid character
      // after a broken one survives.
      i += 1;
      continue;
    }
    char32_t c = r.value;
    i += r.size;
    // Inside this switch `continue` moves on to the next character of the while loop; only the
    // default case reaches the code below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintRune(c)) {
      AppendRune(out, c);
    } else if (c < 0x80) {
      out += "\\x";
      // Below 0x80 two hex digits are enough: the byte 1 gives \x01.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      // The longest escape, \U with eight digits, takes ten characters and a terminator.
      char buf[16];
      if (c < 0x10000) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      }
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace quorlet::base
