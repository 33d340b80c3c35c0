#include "sig/jcs/number.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace quorlet::sig::jcs {
namespace {

constexpr int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 − 1

bool IsTokenEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}';
}

// RFC 8259 number grammar; reports whether a fraction or exponent is present.
bool ValidToken(std::string_view t, bool& integral) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i >= t.size() || !IsDigit(t[i])) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  integral = true;
  if (i < t.size() && t[i] == '.') {
    integral = false;
    ++i;
    if (i >= t.size() || !IsDigit(t[i])) return false;
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    integral = false;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !IsDigit(t[i])) return false;
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  return i == t.size();
}

bool SafeInteger(std::string_view t) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return false;
  return v >= -kMaxSafeInteger && v <= kMaxSafeInteger;
}

// Rounds to nearest; an underflow reads as zero (or a subnormal), an
// overflow as infinity. from_chars reports underflow as out of range, so
// the C library's reader is used under the C locale instead.
double ReadDouble(std::string_view t) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string token(t);
  return strtod_l(token.c_str(), nullptr, c_locale);
}

}  // namespace

bool ReadNumber(std::string_view text, size_t& pos, bool integers_only, std::string& out) {
  size_t end = pos;
  while (end < text.size() && !IsTokenEnd(text[end])) ++end;
  std::string_view token = text.substr(pos, end - pos);
  bool integral = false;
  if (!ValidToken(token, integral)) return false;
  const bool safe_integer = integral && SafeInteger(token);
  if (integers_only && !safe_integer) return false;
  if (safe_integer) {
    // Exact as a binary64, and written back digit for digit; only the
    // sign of zero goes.
    out += token == "-0" ? "0" : token;
    pos = end;
    return true;
  }
  double value = ReadDouble(token);
  if (!std::isfinite(value)) return false;
  AppendNumber(value, out);
  pos = end;
  return true;
}

void AppendNumber(double value, std::string& out) {
  if (value == 0) {
    out += '0';
    return;
  }
  // Shortest round-trip digits, as d[.ddd]e±x.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // value = 0.digits × 10^n, with k digits.
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
}

}  // namespace quorlet::sig::jcs
