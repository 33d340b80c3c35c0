/*
 * Puts a random number at the last star of a pattern to make a file name, and tests whether a
 * given name has that shape. Both directions cut the pattern with Split, so they agree on where
 * the number sits.
 */
#include "node/platform/temp_name.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/random.h"

namespace quorlet::node::platform {
namespace {

// The decimal digits of the largest unsigned 64-bit number.
constexpr size_t kMaxNumberDigits = 20;

struct Parts {
  std::string_view prefix;
  std::string_view suffix;
};

Parts Split(std::string_view pattern) {
  const size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return {pattern, {}};
  return {pattern.substr(0, star), pattern.substr(star + 1)};
}

}  // namespace

base::Result<std::string> RandomNumberText() {
  std::array<uint8_t, sizeof(uint64_t)> bytes;
  Q_TRY(crypto::RandomBytes(bytes));
  uint64_t value;
  // Copying the bytes avoids an unaligned or wrongly typed read; their order does not matter for a
  // random value.
  std::memcpy(&value, bytes.data(), sizeof value);
  return std::to_string(value);
}

base::Result<std::string> TempName(std::string_view pattern) {
  const Parts parts = Split(pattern);
  Q_ASSIGN_OR_RETURN(std::string number, RandomNumberText());
  std::string name(parts.prefix);
  name.append(number).append(parts.suffix);
  return name;
}

bool IsTempName(std::string_view name, std::string_view pattern) {
  const Parts parts = Split(pattern);
  // The number needs at least one character, so "ab" does not match "a*b". Comparing sizes first
  // also stops prefix and suffix from overlapping, as "aaa" would under "aa*aa".
  if (name.size() <= parts.prefix.size() + parts.suffix.size() || !name.starts_with(parts.prefix) ||
      !name.ends_with(parts.suffix)) {
    return false;
  }
  const std::string_view number =
      name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size());
  return number.size() <= kMaxNumberDigits &&
         number.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace quorlet::node::platform
