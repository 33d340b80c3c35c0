// Members of a JSON object as raw value texts, and the tests and decoding of
// such raw values. Trust lines, session objects and signed commands are
// checked member by member on the raw form of each value (its first byte
// tells its JSON type) once their canonical form was accepted; the command
// line keeps its configuration file's values as they were written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlet::sig::jcs {

// Moves pos past the string token whose opening quote is text[pos]. False,
// with pos unchanged, when the token is cut short or holds a raw control
// character or an escape JSON does not know. UTF-8 and the pairing of \u
// escapes are not checked.
bool SkipString(std::string_view text, size_t& pos);

// Moves pos past the one JSON value that starts at or after text[pos],
// white space before it skipped. False, with pos unchanged, when no
// well-formed value starts there; its strings are checked as SkipString
// does, and what follows the value is not looked at.
bool SkipValue(std::string_view text, size_t& pos);

// One member: its decoded name and its raw value text, white space trimmed.
// The value views the text that was read, which must outlive it.
struct RawMember {
  std::string name;
  std::string_view raw;
};

// The members of the one JSON object that `text` holds (white space around
// it allowed), in the order written, a repeated name as often as it
// appears. Nullopt when the text is not exactly one well-formed object. The
// structure is checked in full; UTF-8 is checked only in member names.
std::optional<std::vector<RawMember>> ReadMembers(std::string_view text);

// The raw value texts of the one JSON array that `text` holds (white space
// around it allowed), in order, white space trimmed; they view `text`.
// Nullopt when the text is not exactly one well-formed array.
std::optional<std::vector<std::string_view>> ReadElements(std::string_view text);

// The members of one object by decoded name.
class RawMembers {
 public:
  // The raw value of the member; nullptr when the object has none.
  const std::string_view* Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return Find(name) != nullptr; }
  size_t size() const { return members_.size(); }

 private:
  friend std::optional<RawMembers> SplitObject(std::string_view text);

  std::vector<RawMember> members_;  // sorted by name
};

// The members of ReadMembers; nullopt as there, and when a name repeats.
std::optional<RawMembers> SplitObject(std::string_view text);

// Raw-value type tests: the first byte decides.
inline bool IsRawInteger(std::string_view raw) {
  return !raw.empty() && (raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9'));
}
inline bool IsRawString(std::string_view raw) { return !raw.empty() && raw[0] == '"'; }
inline bool IsRawObject(std::string_view raw) { return !raw.empty() && raw[0] == '{'; }
inline bool IsRawNull(std::string_view raw) { return raw == "null"; }
inline bool IsRawBool(std::string_view raw) { return raw == "true" || raw == "false"; }

// The text of a raw JSON string token, escapes resolved; nullopt unless
// `raw` is exactly one valid token in valid UTF-8. Session IDs are read
// with it: no partial copy of the content is left behind.
std::optional<std::string> DecodeString(std::string_view raw);
// A raw integer token without fraction or exponent that fits 64 bits.
std::optional<int64_t> DecodeInteger(std::string_view raw);

}  // namespace quorlet::sig::jcs
