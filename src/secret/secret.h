// Secret holds a private value (key seed, session ID, session-open object,
// poll secret) that never shows in any printed, logged or serialised form:
// every rendering is "[REDACTED]". Only Reveal gives the content.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace quorlet::secret {

inline constexpr std::string_view kRedacted = "[REDACTED]";

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value);
  Secret(const Secret&) = default;
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret&);
  Secret& operator=(Secret&&) noexcept;
  // The content is overwritten before the memory is released.
  ~Secret();

  const std::string& Reveal() const { return value_; }
  // Constant-time in the contents: both are hashed and the digests compared in full.
  bool Equal(const Secret& other) const;

  std::string String() const { return std::string(kRedacted); }
  // base::Format writes this text as it is under every directive.
  std::string FormatVerbatim() const { return std::string(kRedacted); }
  std::string LogValue() const { return std::string(kRedacted); }
  std::string DebugString() const { return std::string(kRedacted); }
  // The secret standing where an error is expected.
  base::Error Error() const { return base::Error(std::string(kRedacted)); }
  // The JSON form: the string "[REDACTED]", quotes included.
  std::string MarshalJSON() const { return "\"[REDACTED]\""; }

 private:
  std::string value_;
};

std::ostream& operator<<(std::ostream& os, const Secret& s);
void to_json(nlohmann::json& j, const Secret& s);
void to_json(nlohmann::ordered_json& j, const Secret& s);

}  // namespace quorlet::secret

// Whatever the format spec, a Secret writes the ten characters as they are.
template <>
struct fmt::formatter<quorlet::secret::Secret> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class FormatContext>
  auto format(const quorlet::secret::Secret&, FormatContext& ctx) const {
    auto out = ctx.out();
    for (char c : quorlet::secret::kRedacted) *out++ = c;
    return out;
  }
};
