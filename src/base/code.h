// Short error codes ("trust_fork", "session_replay", "err.term_user"): each
// family is its own type, and an error made from a code has the code as its
// text and matches the same code wherever it is wrapped.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorlet::base {

template <const CodeDomain& Domain>
class Code {
 public:
  explicit Code(std::string value) : value_(std::move(value)) {}

  const std::string& Value() const { return value_; }
  const std::string& String() const { return value_; }
  Error Err() const { return Error::Code(Domain, value_); }
  operator Error() const { return Err(); }

  // Whether err is, or wraps, this code.
  bool Matches(const Error& err) const { return Is(err, Err()); }
  // The first code of this family in err or what it wraps; empty when none.
  static std::string_view FindIn(const Error& err) { return FindCode(err, Domain); }

  friend bool operator==(const Code& a, const Code& b) { return a.value_ == b.value_; }

 private:
  std::string value_;
};

}  // namespace quorlet::base
