/*
 * Splits one JSON object into its top-level members without parsing their values: ReadRawObject
 * decodes each name and uses SkipValue to find where the raw value ends. A raw value can then go
 * to ReadText or ReadInt64 for its content. The helpers share one position by reference, each
 * starting where the last one stopped.
 */
#include "noisex/raw_object.h"

#include <charconv>

#include "base/zero.h"
#include "sig/jcs/string_token.h"

namespace quorlet::noisex {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void SkipSpace(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
}

// Moves pos past the string token that starts at text[pos].
bool SkipString(std::string_view text, size_t& pos) {
  for (size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // An escaped character cannot end the string, so in "a\"b" the middle quote is stepped over.
      ++i;
    } else if (text[i] == '"') {
      pos = i + 1;
      return true;
    }
  }
  return false;
}

// Moves pos past one value; nesting is counted, not recursed into.
bool SkipValue(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return false;
  if (text[pos] == '"') return SkipString(text, pos);
  if (text[pos] != '{' && text[pos] != '[') {
    size_t start = pos;
    while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
           text[pos] != ']') {
      ++pos;
    }
    // No progress means the value is missing, as in {"a":}.
    return pos > start;
  }
  // The first character is an opener, so depth is at least 1 before any closer: {"a":[1]} goes 1,
  // 2, 1, 0.
  size_t depth = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"') {
      if (!SkipString(text, pos)) return false;
      continue;
    }
    ++pos;
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<RawObject> ReadRawObject(std::string_view json) {
  size_t pos = 0;
  SkipSpace(json, pos);
  if (pos >= json.size() || json[pos] != '{') return std::nullopt;
  ++pos;
  RawObject members;
  SkipSpace(json, pos);
  if (pos < json.size() && json[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      SkipSpace(json, pos);
      if (pos >= json.size() || json[pos] != '"') return std::nullopt;
      std::string name;
      if (!sig::jcs::ReadString(json, pos, name)) return std::nullopt;
      SkipSpace(json, pos);
      if (pos >= json.size() || json[pos] != ':') return std::nullopt;
      ++pos;
      SkipSpace(json, pos);
      size_t start = pos;
      if (!SkipValue(json, pos)) return std::nullopt;
      // emplace keeps the first of two equal names and reports false, so a repeat is refused even
      // when both values agree.
      if (!members.emplace(std::move(name), json.substr(start, pos - start)).second) {
        return std::nullopt;
      }
      SkipSpace(json, pos);
      if (pos >= json.size()) return std::nullopt;
      if (json[pos++] == '}') break;
      // After a comma the loop demands a quoted name, so {"a":1,} is refused.
      if (json[pos - 1] != ',') return std::nullopt;
    }
  }
  SkipSpace(json, pos);
  if (pos != json.size()) return std::nullopt;
  return members;
}

std::optional<std::string> ReadText(std::string_view raw) {
  if (!IsRawString(raw)) return std::nullopt;
  std::string text;
  // Reserved up front so no shorter copy of the content is left behind.
  text.reserve(raw.size());
  size_t pos = 0;
  if (!sig::jcs::ReadString(raw, pos, text) || pos != raw.size()) {
    base::SecureZero(text);
    return std::nullopt;
  }
  return text;
}

std::optional<int64_t> ReadInt64(std::string_view raw) {
  int64_t value = 0;
  const char* end = raw.data() + raw.size();
  auto [ptr, ec] = std::from_chars(raw.data(), end, value);
  // from_chars stops at the first character it cannot use, so 1.5 and 1e3 leave ptr short of end;
  // an overflow sets ec.
  if (ec != std::errc() || ptr != end || raw.empty()) return std::nullopt;
  return value;
}

}  // namespace quorlet::noisex
