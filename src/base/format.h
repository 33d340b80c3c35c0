// Formatting of the system's message and error texts.
//
// Verbs: %s %v (default form), %d (decimal), %q (double-quoted with escapes),
// %x %X (hex of integers, texts and bytes), %t (bool), %c (character),
// %f %e %g (floats), %w (an Error, printed as its text and wrapped by
// Errorf), %% (a percent sign). Flags: "-" pads on the right, "+" and " "
// put that sign before a non-negative number, "0" pads with zeros, "#"
// writes 0x before hex digits. A width counts characters; a precision cuts
// a text to that many characters, gives an integer that many digits at
// least, and sets a float's digits after the point (%f %e) or significant
// digits (%g). A verb that does not fit its argument prints
// "%!verb(kind=value)", a verb without an argument "%!verb(MISSING)", and
// arguments left over "%!(EXTRA kind=value, ...)".
#pragma once

#include <concepts>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace quorlet::base {

// Types with a `String()` member print through it (Secret, codes, ...).
template <class T>
concept HasStringMethod = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

// Types with a `FormatVerbatim()` member print exactly that text under every
// verb, width and precision (Secret prints "[REDACTED]" whatever the directive).
template <class T>
concept HasVerbatimFormat = requires(const T& t) {
  { t.FormatVerbatim() } -> std::convertible_to<std::string>;
};

class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kFloat, kBool, kText, kBytes, kError, kVerbatim };

  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> &&
             !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  FormatArg(T v) : kind_(Kind::kSigned), i_(v) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> &&
             !std::is_same_v<T, bool>)
  FormatArg(T v) : kind_(Kind::kUnsigned), u_(v) {}
  FormatArg(char c) : kind_(Kind::kSigned), i_(c) {}
  FormatArg(bool b) : kind_(Kind::kBool), b_(b) {}
  FormatArg(double d) : kind_(Kind::kFloat), d_(d) {}
  FormatArg(float d) : kind_(Kind::kFloat), d_(d) {}
  FormatArg(const char* s) : kind_(Kind::kText), text_(s) {}
  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}
  FormatArg(std::span<const uint8_t> b) : kind_(Kind::kBytes), bytes_(b) {}
  FormatArg(const std::vector<uint8_t>& b) : kind_(Kind::kBytes), bytes_(b) {}
  FormatArg(const Error& e) : kind_(Kind::kError), error_(&e) {}
  // Codes and other values that stand for an error print and wrap as one.
  template <class T>
    requires(std::is_convertible_v<const T&, Error> && !std::is_same_v<T, Error> &&
             !HasVerbatimFormat<T>)
  FormatArg(const T& v) : kind_(Kind::kError), owned_error_(v) {
    error_ = &*owned_error_;
  }
  template <HasStringMethod T>
    requires(!std::is_convertible_v<T, std::string_view> && !HasVerbatimFormat<T> &&
             !std::is_convertible_v<const T&, Error>)
  FormatArg(const T& v) : kind_(Kind::kText), owned_(v.String()) {
    text_ = owned_;
  }
  template <HasVerbatimFormat T>
  FormatArg(const T& v) : kind_(Kind::kVerbatim), owned_(v.FormatVerbatim()) {
    text_ = owned_;
  }

  FormatArg(const FormatArg&) = delete;
  FormatArg& operator=(const FormatArg&) = delete;

  Kind kind() const { return kind_; }
  int64_t Signed() const { return i_; }
  uint64_t Unsigned() const { return u_; }
  double Float() const { return d_; }
  bool Bool() const { return b_; }
  std::string_view Text() const { return text_; }
  std::span<const uint8_t> Bytes() const { return bytes_; }
  const Error* Err() const { return error_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double d_ = 0;
  bool b_ = false;
  std::string owned_;
  std::string_view text_;
  std::span<const uint8_t> bytes_;
  std::optional<Error> owned_error_;
  const Error* error_ = nullptr;
};

// Formats `args` by `format`; every %w argument is appended to `wrapped`.
std::string FormatArgs(std::string_view format,
                       std::span<const FormatArg* const> args,
                       std::vector<Error>* wrapped);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  const FormatArg holders[] = {FormatArg(args)..., FormatArg(false)};
  const FormatArg* ptrs[sizeof...(Args) + 1];
  for (size_t i = 0; i < sizeof...(Args); ++i) ptrs[i] = &holders[i];
  return FormatArgs(format, std::span(ptrs, sizeof...(Args)), nullptr);
}

// An Error with the formatted text; each %w argument becomes a wrapped cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  const FormatArg holders[] = {FormatArg(args)..., FormatArg(false)};
  const FormatArg* ptrs[sizeof...(Args) + 1];
  for (size_t i = 0; i < sizeof...(Args); ++i) ptrs[i] = &holders[i];
  std::vector<Error> wrapped;
  std::string text =
      FormatArgs(format, std::span(ptrs, sizeof...(Args)), &wrapped);
  return Error::Wrap(std::move(text), std::move(wrapped));
}

// A double-quoted text: the quote, the backslash and the controls \a \b \f
// \n \r \t \v as two-character escapes, other printable characters as
// themselves, other ASCII as \xhh, other characters as \uhhhh or \Uhhhhhhhh,
// and each byte of invalid UTF-8 as \xhh.
std::string Quote(std::string_view text);

}  // namespace quorlet::base
