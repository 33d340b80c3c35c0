// Reads the top level of a JSON object text as member name → raw value, for
// objects whose canonical form was already accepted, so each member can be
// checked by its exact name and the JSON kind of its raw text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorlet::noisex {

// Values are views into the text given to ReadRawObject.
using RawObject = std::map<std::string, std::string_view, std::less<>>;

// Nothing when the text is no single JSON object or repeats a member name.
std::optional<RawObject> ReadRawObject(std::string_view json);

inline bool IsRawString(std::string_view raw) { return !raw.empty() && raw.front() == '"'; }
inline bool IsRawBool(std::string_view raw) { return raw == "true" || raw == "false"; }

// The decoded content of a raw string.
std::optional<std::string> ReadText(std::string_view raw);
// A raw integer of 64 bits with no fraction or exponent.
std::optional<int64_t> ReadInt64(std::string_view raw);

}  // namespace quorlet::noisex
