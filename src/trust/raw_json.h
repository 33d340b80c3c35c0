// Members of a JSON object as raw value texts. Trust lines are checked on
// the raw form of each member (its first byte tells its JSON type) before
// anything is decoded, and bodies keep the raw text of every member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::trust {

// The members of one JSON object by decoded name, each with its raw value
// text, white space trimmed. The values view the text that was split, which
// must outlive them.
class RawMembers {
 public:
  // The raw value of the member; nullptr when the object has none.
  const std::string_view* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  size_t size() const { return members_.size(); }

 private:
  friend std::optional<RawMembers> SplitObject(std::string_view text);

  struct Member {
    std::string name;
    std::string_view raw;
  };
  std::vector<Member> members_;  // sorted by name
};

// The members of the one JSON object that `text` holds (white space around
// it allowed). Nullopt when the text is not exactly one well-formed object
// or repeats a member name.
std::optional<RawMembers> SplitObject(std::string_view text);

// Raw-value type tests: the first byte decides, as the line format says.
inline bool IsRawInteger(std::string_view raw) {
  return !raw.empty() && (raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9'));
}
inline bool IsRawString(std::string_view raw) { return !raw.empty() && raw[0] == '"'; }
inline bool IsRawObject(std::string_view raw) { return !raw.empty() && raw[0] == '{'; }
inline bool IsRawNull(std::string_view raw) { return raw == "null"; }
inline bool IsRawBool(std::string_view raw) { return raw == "true" || raw == "false"; }

// The text of a raw JSON string token, escapes resolved.
std::optional<std::string> DecodeString(std::string_view raw);
// A raw integer token without fraction or exponent that fits 64 bits.
std::optional<int64_t> DecodeInteger(std::string_view raw);

}  // namespace quorlet::trust
